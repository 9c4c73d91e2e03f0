// The image decoders of the media gate that are libraries: libpng and libjpeg-turbo, each
// run under the gate's bounds. Used by GateImages.cpp only.
#pragma once

#include "world/media/GateImages.h"

/// Decodes PNG bytes (the signature checked by the caller). False, with the reason, when
/// the library fails or a bound is passed.
bool decodePng(const std::vector<unsigned char>& bytes, DecodedImage& image, std::string& reason);

/// Decodes JPEG bytes (the start-of-image marker checked by the caller), likewise.
bool decodeJpeg(const std::vector<unsigned char>& bytes, DecodedImage& image,
                std::string& reason);

/// Refuses `width` x `height` when zero or beyond the texture bounds; the reason says so.
bool withinTextureBounds(std::uint64_t width, std::uint64_t height, std::string& reason);
