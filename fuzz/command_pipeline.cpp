// command_pipeline.cpp - the command's estimate and filter steps.
#include "command_pipeline.h"

#include <cstdio>
#include <cstdlib>

#include "denoise.h"
#include "error.h"
#include "jpeg_row_writer.h"

namespace nlm_fuzz {

nlm::io::Image estimateAndDenoise(const nlm::io::Image& image) {
    nlm::FilterSettings s;
    s.sigma = nlm::estimateNoiseSigma(image, 1);
    s.templateSize = 3;
    s.searchSize = 5;
    s.threads = 1;
    return nlm::denoise(image, s, [](int) {});
}

std::vector<std::uint8_t> jpegBytes(const nlm::io::Image& image, int quality) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&buffer, &size);
    if (!memory)
        throw nlm::io::Error(nlm::io::ErrorCode::cannotOpen, "memory",
                             "cannot open a memory stream");
    try {
        // The writer is scoped to the try block so that it is gone before either fclose closes the
        // stream it was given.
        const auto writer = nlm::io::openJpegWriter(memory, nlm::io::headerOf(image),
                                                    nlm::io::JpegSettings{quality}, "memory");
        // The row step counts one byte per sample and no padding, so the image must hold 8-bit
        // samples: a 24-pixel RGB row steps 72 bytes.
        writer->writeRows(image.pixels.data(),
                          static_cast<std::ptrdiff_t>(image.width) * image.channels, image.height);
        writer->finish();
    } catch (...) {
        // Close before freeing, since fclose may still flush into the buffer.
        std::fclose(memory);
        std::free(buffer);
        throw;
    }
    std::fclose(memory);
    // open_memstream brings buffer and size up to date only on a flush or close, so this copy must
    // follow fclose, which leaves the buffer for us to free.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

} // namespace nlm_fuzz
