#include "common/platform.h"

namespace core {
namespace {

Platform* current = nullptr;

}  // namespace

Platform& platform() { return current != nullptr ? *current : native_platform(); }

void use_platform(Platform* replacement) { current = replacement; }

}  // namespace core
