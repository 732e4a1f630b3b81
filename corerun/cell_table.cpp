#include "corerun/cell_table.h"

namespace core {
namespace {

// One table a process: its store lies here, untouched (and so costing no
// memory) beyond what the cells use.
constexpr uint32_t max_slots = CellTable::max_cells * 2;
constexpr uint64_t store_size = uint64_t{64} << 20;
uint32_t slot_cell[max_slots];  // a cell's number + 1; 0 for an empty slot
uint32_t name_at[CellTable::max_cells];
unsigned char name_store[store_size];

uint64_t hash_of(Text name) {
  uint64_t hash = 1469598103934665603u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

}  // namespace

void CellTable::start(uint32_t expected) {
  for (uint32_t i = 0; i < slots_; ++i) slot_cell[i] = 0;
  slots_ = 1024;
  while (slots_ < max_slots && slots_ < expected * 2) slots_ *= 2;
  count_ = 0;
  stored_ = 0;
}

Text CellTable::name(uint32_t cell) const {
  const unsigned char* at = name_store + name_at[cell];
  return Text(reinterpret_cast<const char*>(at + 1), at[0]);
}

uint32_t CellTable::slot_of(Text name) const {
  uint32_t slot = static_cast<uint32_t>(hash_of(name)) & (slots_ - 1);
  while (slot_cell[slot] != 0 && !(this->name(slot_cell[slot] - 1) == name)) {
    slot = (slot + 1) & (slots_ - 1);
  }
  return slot;
}

uint32_t CellTable::find(Text name) const {
  if (slots_ == 0 || name.size() > 255) return none;
  const uint32_t slot = slot_of(name);
  return slot_cell[slot] == 0 ? none : slot_cell[slot] - 1;
}

uint32_t CellTable::add(Text name) {
  if (slots_ == 0 || name.size() > 255) return none;
  const uint32_t slot = slot_of(name);
  if (slot_cell[slot] != 0) return slot_cell[slot] - 1;
  // The table stays at most half full, so that a search ends soon.
  if (count_ >= max_cells || count_ + 1 > slots_ / 2 || stored_ + 1 + name.size() > store_size) {
    return none;
  }
  name_at[count_] = static_cast<uint32_t>(stored_);
  name_store[stored_] = static_cast<unsigned char>(name.size());
  for (size_t i = 0; i < name.size(); ++i) name_store[stored_ + 1 + i] = static_cast<unsigned char>(name[i]);
  stored_ += 1 + name.size();
  slot_cell[slot] = count_ + 1;
  return count_++;
}

}  // namespace core
