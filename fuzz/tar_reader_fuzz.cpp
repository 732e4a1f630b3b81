// The pack reader over arbitrary bytes, fed in pieces that the input
// chooses, against a plain model that reads the whole archive at once: the
// same members with the same bytes, the same end, the same reason.
#include <cstdint>
#include <string>
#include <vector>

#include "corerun/tar_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

struct Outcome {
  std::vector<std::string> events;
  std::string end;  // "whole", or "torn: " and why
  bool operator==(const Outcome&) const = default;
};

struct Recorder final : core::TarVisitor {
  std::vector<std::string> events;
  std::uint64_t size = 0, got = 0;
  bool open = false;
  void member_start(const core::TarMember& m) override {
    require(!open, "a member started inside another");
    open = true;
    size = m.size;
    got = 0;
    events.push_back("start " + std::string(m.name.data(), m.name.size()) + " " +
                     std::to_string(m.size) + (m.is_plain_file ? " plain" : ""));
    events.push_back("");
  }
  void member_bytes(core::Text bytes) override {
    require(open, "bytes outside a member");
    got += bytes.size();
    require(got <= size, "more bytes than the member's size");
    events.back() += std::string(bytes.data(), bytes.size());
  }
  void member_end() override {
    require(open && got == size, "a member ended before its size");
    open = false;
    events.push_back("end");
  }
};

// The archive read as a whole, block by block.
Outcome model(const std::string& bytes) {
  Outcome out;
  std::size_t at = 0;
  std::string last_name;
  auto octal = [](const std::string& field, std::uint64_t* value) {
    std::string text = field.substr(0, field.find('\0'));
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t first = i;
    std::uint64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '7') {
      number = number * 8 + static_cast<std::uint64_t>(text[i++] - '0');
    }
    if (i == first) return false;
    while (i < text.size() && text[i] == ' ') ++i;
    *value = number;
    return i == text.size();
  };
  const std::string zero(512, '\0');
  for (;;) {
    if (bytes.size() - at < 512) {
      out.end = "torn: it ends before the end of the archive";
      return out;
    }
    const std::string header = bytes.substr(at, 512);
    at += 512;
    if (header == zero) {
      if (bytes.size() - at < 512) {
        out.end = "torn: it ends before the end of the archive";
      } else {
        out.end = bytes.substr(at, 512) == zero ? "whole" : "torn: a zero block inside the archive";
      }
      return out;
    }
    std::uint64_t size = 0;
    if (header.substr(257, 5) != "ustar" || !octal(header.substr(124, 12), &size)) {
      out.end = "torn: not a tar";
      return out;
    }
    const std::string name = header.substr(0, 100).substr(0, header.substr(0, 100).find('\0'));
    const bool plain = (header[156] == '0' || header[156] == '\0') && header[345] == '\0';
    out.events.push_back("start " + name + " " + std::to_string(size) + (plain ? " plain" : ""));
    const std::uint64_t left = bytes.size() - at;
    out.events.push_back(bytes.substr(at, static_cast<std::size_t>(size < left ? size : left)));
    const std::uint64_t padded = size + (512 - size % 512) % 512;
    if (left < padded) {
      out.end = "torn: it ends inside " + (name.empty() ? std::string("a member") : name);
      if (left >= size) out.events.push_back("end");
      return out;
    }
    out.events.push_back("end");
    at += static_cast<std::size_t>(padded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::fuzz::Input input(data, size);
  const std::size_t piece = input.byte() % 64 + 1;
  const std::size_t scale = input.byte() % 4;
  const std::string bytes = input.rest();
  Recorder recorder;
  core::TarReader reader(recorder);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t take = std::min(piece << (scale * 3), bytes.size() - at);
    reader.feed(core::Text(bytes.data() + at, take));
    at += take;
  }
  const core::TarState state = reader.finish();
  Outcome got{recorder.events, state == core::TarState::whole
                                   ? "whole"
                                   : "torn: " + std::string(reader.why().data(), reader.why().size())};
  require(state != core::TarState::reading, "the reader did not end");
  require(got == model(bytes), "the reader and the model differ", bytes);
  return 0;
}
