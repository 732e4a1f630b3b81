#include "corerun/pack_order.h"

namespace core {
namespace {

// Byte order, as the C locale sorts names.
int compare_names(Text a, Text b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool has_ends(Text name, Text front, Text back) {
  return name.size() >= front.size() + back.size() && name.substr(0, front.size()) == front &&
         name.substr(name.size() - back.size()) == back;
}

void sift_down(PackEntry* packs, int root, int count) {
  for (;;) {
    int child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && is_older_pack(packs[child], packs[child + 1])) ++child;
    if (!is_older_pack(packs[root], packs[child])) return;
    const PackEntry swap = packs[root];
    packs[root] = packs[child];
    packs[child] = swap;
    root = child;
  }
}

}  // namespace

bool is_older_pack(const PackEntry& a, const PackEntry& b) {
  if (a.written_ns != b.written_ns) return a.written_ns < b.written_ns;
  return compare_names(a.name(), b.name()) > 0;
}

void order_packs(PackEntry* packs, int count) {
  for (int root = count / 2 - 1; root >= 0; --root) sift_down(packs, root, count);
  for (int end = count - 1; end > 0; --end) {
    const PackEntry swap = packs[0];
    packs[0] = packs[end];
    packs[end] = swap;
    sift_down(packs, 0, end);
  }
}

bool is_pack_name(Text name) { return has_ends(name, "results-", ".tar"); }
bool is_unfinished_pack_name(Text name) { return has_ends(name, "results-", ".tar.part"); }

}  // namespace core
