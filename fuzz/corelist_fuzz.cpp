// The whole of corelist over the in-memory platform, on arbitrary command
// tails, input files and existing list files, with or without one failing
// system call. The list file only ever grows by one line of the record
// format, the record of this run's fields, and only when the input's first
// line is not empty; an existing list file is never shortened except by the
// trailing Ctrl-Z cut and the cut of a torn last record, which become zero
// bytes and a line end where no cut is safe. At an I/O stop the
// message names a corelist location; when the input failed, the lock file
// could not be had, or the list file could be neither opened nor created,
// the list file is untouched but for the cut of a torn record (a missing
// one may be made, empty); a failed record leaves nothing of itself,
// and a failed close keeps the whole record.
#include <cstdint>
#include <string>
#include <vector>

#include "corelist/corelist.h"
#include "fuzz/fuzz_support.h"

namespace {

using core::fuzz::require;

bool starts_with(const std::string& text, const std::string& front) {
  return text.compare(0, front.size(), front) == 0;
}

// A file that ends in a zero byte ends in a record torn by a kill: it goes,
// back to the last CR LF of the last 259 bytes (all of a shorter file when
// there is none; only the zero bytes of a longer one).
std::string without_torn_record(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\0') return bytes;
  const std::size_t from = bytes.size() < 259 ? 0 : bytes.size() - 259;
  std::size_t end = bytes.size();
  while (end > from && bytes[end - 1] == '\0') --end;
  const std::size_t line_end = end < 2 ? std::string::npos : bytes.rfind("\r\n", end - 2);
  if (line_end != std::string::npos && line_end >= from) return bytes.substr(0, line_end + 2);
  return bytes.substr(0, from == 0 ? 0 : end);
}

// The file cut at the first Ctrl-Z of its last 128 bytes.
std::string without_trailing_ctrl_z(const std::string& bytes) {
  const std::size_t from = bytes.size() < 128 ? 0 : bytes.size() - 128;
  const std::size_t ctrl_z = bytes.find('\x1a', from);
  return ctrl_z == std::string::npos ? bytes : bytes.substr(0, ctrl_z);
}

// The torn record overwritten with zero bytes and closed by a line end,
// as where no cut is safe (the whole-file lock refused).
std::string zeroed_torn(const std::string& old) {
  std::string bytes = old;
  if (!bytes.empty() && bytes.back() == '\0') {
    for (std::size_t i = without_torn_record(old).size(); i < bytes.size(); ++i) bytes[i] = '\0';
    bytes += "\r\n";
  }
  return bytes;
}

// All that a run takes out where no cut is safe: the torn record and then
// the part from a Ctrl-Z on, each overwritten and closed so.
std::string zeroed(const std::string& old) {
  std::string bytes = zeroed_torn(old);
  const std::size_t from = bytes.size() < 128 ? 0 : bytes.size() - 128;
  const std::size_t ctrl_z = bytes.find('\x1a', from);
  if (ctrl_z != std::string::npos) {
    for (std::size_t i = ctrl_z; i < bytes.size(); ++i) bytes[i] = '\0';
    bytes += "\r\n";
  }
  return bytes;
}

// `list` begins with `old` of which some bytes from `from` on are zero
// bytes, as a failed overwrite leaves it, perhaps with its line end: the
// length of that beginning, or npos.
std::size_t partly_zeroed(const std::string& list, const std::string& old, std::size_t from) {
  if (list.size() < old.size() || list.compare(0, from, old, 0, from) != 0) return std::string::npos;
  for (std::size_t i = from; i < old.size(); ++i) {
    if (list[i] != old[i] && list[i] != '\0') return std::string::npos;
  }
  return old.size();
}

bool is_record_line(const std::string& line) {
  if (line.size() < 4 || line.size() > 196 || line.substr(line.size() - 2) != "\r\n") return false;
  std::size_t commas = 0;
  for (std::size_t i = 0; i + 2 < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) <= 32) return false;
    commas += line[i] == ',';
  }
  return commas >= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::fuzz::Input input(data, size);
  const core::fuzz::PlannedFault fault = core::fuzz::plan_fault(input);
  const std::uint8_t flags = input.byte();
  bool list_exists = (flags & 1) != 0;
  const std::string tail = core::fuzz::without_directories(input.piece());
  const std::string input_bytes = input.piece();
  std::string old_list = list_exists ? input.rest() : "";

  std::vector<std::string> words;
  for (int k = 1; k <= 4; ++k) words.push_back(core::fuzz::stored_word(tail, k));
  // Without a first word the input is standard input.
  const std::string& name = words[0];
  const bool named = !name.empty();
  const std::string list_name = core::fuzz::stem_of(name) + ".ass";
  const bool same_file = named && name == list_name;  // x.ass reads its own first line
  if (same_file) {
    list_exists = true;
    old_list = input_bytes;
  }
  const std::string record = words[1] + "," + words[2] + "," + words[3] + "\r\n";
  const bool record_due = !core::fuzz::first_line(input_bytes).empty();
  const std::string cut_list = without_trailing_ctrl_z(without_torn_record(old_list));

  core::MemoryPlatform memory;
  core::fuzz::set_up(memory, tail, name, input_bytes, fault);
  if (list_exists) memory.files[list_name].bytes = old_list;

  const int code = core::fuzz::run_program(memory, core::run_corelist);

  core::fuzz::require_no_other_file(memory, name, list_name);
  if (named && !same_file) {
    require(memory.files[name].bytes == input_bytes, "the input file is never changed");
  }
  const bool has_list = memory.files.count(list_name) != 0;
  const std::string list = has_list ? memory.files[list_name].bytes : "";
  // The list file after its open: cut, or as it was when a fault hit the
  // cut. Whatever it holds beyond that must pass `allowed`.
  std::vector<std::string> bases{cut_list};
  if (fault.planned) {
    bases.push_back(old_list);
    bases.push_back(without_trailing_ctrl_z(old_list));
    bases.push_back(without_torn_record(old_list));
    bases.push_back(zeroed(old_list));
    bases.push_back(zeroed(without_torn_record(old_list)));
  }
  // Where an overwrite with zero bytes failed part way: from the torn
  // record's start or the Ctrl-Z's.
  std::vector<std::size_t> zeroed_from{without_torn_record(old_list).size(),
                                       without_trailing_ctrl_z(old_list).size()};
  auto grew_by = [&](auto allowed) {
    if (!has_list) return false;
    for (const std::string& base : bases) {
      if (starts_with(list, base) && allowed(list.substr(base.size()))) return true;
    }
    for (std::size_t from : zeroed_from) {
      const std::size_t end = fault.planned ? partly_zeroed(list, old_list, from) : std::string::npos;
      if (end == std::string::npos) continue;
      if (allowed(list.substr(end))) return true;
      if (list.compare(end, 2, "\r\n") == 0 && allowed(list.substr(end + 2))) return true;
    }
    return false;
  };
  // Only a fault on the input's open leaves a normal end without the record.
  const bool input_refused = core::fuzz::refuses_input(fault, name);

  if (code == 0) {
    require(memory.standard_output_bytes.empty(), "nothing on standard output at the normal end");
    require(grew_by([&](const std::string& added) {
              const bool right = added == (record_due ? record : "") ||
                                 (input_refused && added.empty());
              return right && (added.empty() || is_record_line(added));
            }),
            "the list file grows by this run's record alone, one line of the record format",
            list);
    return 0;
  }

  const int location =
      core::fuzz::require_stop(memory, fault, code, 0x201, 0x205, "a corelist location");
  if (location == 0x205) {
    // Without the lock file, or with it lost, nothing goes in: a missing
    // list file is made, empty, as every run makes it, and a torn record may
    // have been taken out before the lock was found lost.
    require((has_list == list_exists &&
             (list == old_list || list == without_torn_record(old_list) ||
              list == zeroed_torn(old_list) ||
              partly_zeroed(list, old_list, without_torn_record(old_list).size()) == list.size())) ||
                (!list_exists && has_list && list.empty()),
            "without the lock file the list file is untouched", list);
  } else if (location <= 0x202 || (location == 0x204 && code == 103)) {
    // A list file made by this run and then given up, because its end could
    // not be found or it could not be opened again for appending, stays
    // behind empty.
    const bool made_then_given_up =
        !list_exists && has_list && list.empty() &&
        (fault.call == core::Call::seek || fault.call == core::Call::open) && code == 103;
    // An open that cut a torn record off and then lost the file's end
    // fails after that repair.
    const bool repaired = location == 0x204 && list == without_torn_record(old_list);
    require((has_list == list_exists && (list == old_list || repaired)) || made_then_given_up,
            "the list file is untouched", list);
  } else if (location == 0x203) {
    require(grew_by([&](const std::string& added) { return added.empty(); }),
            "a record that failed leaves nothing of itself", list);
  } else {
    require(grew_by([&](const std::string& added) {
              return added == (record_due ? record : "");
            }),
            "a close that failed keeps the whole record, and only when one was due", list);
  }
  return 0;
}
