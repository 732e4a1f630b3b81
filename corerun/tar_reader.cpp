#include "corerun/tar_reader.h"

namespace core {
namespace {

bool is_zero(const char* block) {
  for (int i = 0; i < 512; ++i) {
    if (block[i] != '\0') return false;
  }
  return true;
}

// A header field up to its first NUL.
Text field(const char* block, int from, int width) {
  int length = 0;
  while (length < width && block[from + length] != '\0') ++length;
  return Text(block + from, static_cast<size_t>(length));
}

// An octal number with blanks around it, as tar writes its sizes; false
// when the field holds anything else.
bool octal(Text text, uint64_t* value) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  const size_t first = at;
  uint64_t number = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '7') {
    number = number * 8 + static_cast<uint64_t>(text[at] - '0');
    ++at;
  }
  if (at == first) return false;
  while (at < text.size() && text[at] == ' ') ++at;
  *value = number;
  return at == text.size();
}

}  // namespace

void TarReader::tear(Text why) {
  store(why, why_);
  state_ = TarState::torn;
}

void TarReader::take_header() {
  const char* block = block_;
  if (part_ == Part::second_zero) {
    if (is_zero(block)) {
      state_ = TarState::whole;
    } else {
      tear("a zero block inside the archive");
    }
    return;
  }
  if (is_zero(block)) {
    part_ = Part::second_zero;
    return;
  }
  uint64_t size = 0;
  if (!(Text(block + 257, 5) == Text("ustar")) || !octal(field(block, 124, 12), &size)) {
    tear("not a tar");
    return;
  }
  store(field(block, 0, 100), name_);
  const char type = block[156];
  TarMember member;
  member.name = name_.view();
  member.size = size;
  member.is_plain_file = (type == '0' || type == '\0') && block[345] == '\0';
  visitor_.member_start(member);
  in_member_ = true;
  left_ = size;
  padding_ = (512 - size % 512) % 512;
  part_ = Part::data;
  if (left_ == 0) {
    visitor_.member_end();
    in_member_ = false;
    part_ = Part::header;
  }
}

void TarReader::feed(Text bytes) {
  while (!bytes.empty() && state_ == TarState::reading) {
    if (part_ == Part::data || part_ == Part::padding) {
      const uint64_t take = bytes.size() < left_ ? bytes.size() : left_;
      if (part_ == Part::data) visitor_.member_bytes(bytes.substr(0, static_cast<size_t>(take)));
      bytes.remove_prefix(static_cast<size_t>(take));
      left_ -= take;
      if (left_ > 0) continue;
      if (part_ == Part::data) {
        visitor_.member_end();
        in_member_ = false;
        part_ = Part::padding;
        left_ = padding_;
        if (left_ > 0) continue;
      }
      part_ = Part::header;
      continue;
    }
    const int want = 512 - filled_;
    const int take = bytes.size() < static_cast<size_t>(want) ? static_cast<int>(bytes.size()) : want;
    for (int i = 0; i < take; ++i) block_[filled_ + i] = bytes[static_cast<size_t>(i)];
    filled_ += take;
    bytes.remove_prefix(static_cast<size_t>(take));
    if (filled_ < 512) continue;
    filled_ = 0;
    take_header();
  }
}

TarState TarReader::finish() {
  if (state_ != TarState::reading) return state_;
  if (part_ == Part::header || part_ == Part::second_zero) {
    tear("it ends before the end of the archive");
  } else {
    const Text name = name_.view();
    tear(concatenate("it ends inside ", name.empty() ? Text("a member") : name));
  }
  return state_;
}

}  // namespace core
