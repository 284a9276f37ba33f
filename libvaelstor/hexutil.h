#pragma once
// Upper-case hexadecimal text of bytes, shared by the digest wrappers.

#include <cstddef>
#include <string>

namespace Vaelstor {

std::string hexUpper(const unsigned char *bytes, std::size_t length);

} // namespace Vaelstor
