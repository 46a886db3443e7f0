// Files the build compiles into a front end as they are (the window icon's images).
#pragma once

#include <cstddef>

namespace velundra {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// The window icon's PNG images, smallest first.
const EmbeddedFile* window_icon_images(size_t* count);

}  // namespace velundra
