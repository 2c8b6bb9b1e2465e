// Random version-4 UUIDs in the family's text form: 32 lower-case hexadecimal digits, no hyphens.
#pragma once

#include <string>

namespace quendal::uuid {

// A fresh random version-4 UUID; its 13th digit is "4" and its 17th one of "8", "9", "a", "b".
std::string new_v4_hex();

}  // namespace quendal::uuid
