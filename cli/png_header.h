// png_header.h - the PNG chunks before the image data, set the same way by every PNG writer.
#pragma once

#include <png.h>

#include "row_writer.h"

namespace nlm {

// IHDR (8 bits, no interlace), the ICC profile (iCCP) and the Exif block (eXIf). Call inside
// the caller's setjmp; `header` must outlive png_write_info.
void setPngHeader(png_structp png, png_infop info, const ImageHeader& header);

} // namespace nlm
