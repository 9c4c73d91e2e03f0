// Media files crafted to cost the engine's loaders time or memory while looking sound: the
// inputs of the bad-input tests, made when the tests run rather than committed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// The kinds of crafted file `craftedMedia` makes, each named as the file it stands for:
///   level-faceless-materials.x  meshes without faces, each with a list of 256 materials
///                               (one reference to 256 materials of one name)
///   level-named-frames.x        sibling frames, each with a name of its own
///   level-unmatched-references.x  named materials and references that match none of them
///   level-long-word.x           one word as long as the file
///   level-at-the-bounds.x       what the gate still accepts at each of its bounds at once
///   wall-long-zlib.png          a small image whose compressed data goes on far past it
///   wall-ztxt.png               a small image after many text chunks that inflate to 8 MB each
const std::vector<std::string>& craftedMediaKinds();

/// The bytes of crafted file `kind`, at most about `maxBytes` long (the files of a fixed
/// size ignore it). Empty for an unknown kind.
std::vector<unsigned char> craftedMedia(const std::string& kind, std::size_t maxBytes);

/// `pmap` (the bytes of a real pmap) with every cell solid and its checksum made to match, so
/// that only the cells' disagreement with the mesh gives it away. Empty when `pmap` is too
/// short to hold a header and a checksum.
std::vector<unsigned char> allSolidPMap(std::vector<unsigned char> pmap);

/// `pmap` with every cell solid except the 256 that a fixed stride through the cells would
/// check, kept as they were, its checksum made to match: a forgery that a check of fixed
/// cells passes. Empty when `pmap` is not a whole pmap.
std::vector<unsigned char> spreadForgedPMap(std::vector<unsigned char> pmap);

/// A valid progressive JPEG of `side` x `side` pixels of fine noise (so that every scan has
/// much to decode), in 32 scans: the DC coefficients of the three components in two scans of
/// successive approximation, then each component's AC coefficients in ten spectral bands.
/// The same bytes on every run.
std::vector<unsigned char> progressiveJpeg(unsigned side);
