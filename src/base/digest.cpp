#include "base/digest.hpp"

namespace velundra {

std::string sha256_hex(std::string_view bytes) {
  Sha256 d;
  d.update(bytes.data(), bytes.size());
  return d.hex();
}

}  // namespace velundra
