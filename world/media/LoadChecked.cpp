#include "world/media/LoadChecked.h"

#include "base/Device.h"
#include "world/media/GateImages.h"
#include "world/media/GateMeshes.h"
#include "world/media/ReadFiles.h"

#include <irrlicht.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

using namespace irr;

namespace {

// Files refused or not loadable by the engine, by stamp: each crate asks for "box.jpg", and
// a bad one must cost one read and one line, not three hundred.
std::set<FileStamp>& failedFiles()
{
    static std::set<FileStamp> failed;
    return failed;
}

using Check = std::function<bool(std::vector<unsigned char>&, std::string&)>;

// Reads `name` whole and checks its bytes; false (reported) when missing or refused.
bool readChecked(const char* name, std::size_t maxBytes, const Check& check,
                 std::vector<unsigned char>& bytes, FileStamp& stamp)
{
    MediaFile file(name, maxBytes);
    if (file.state() == FileState::Absent) {
        // Run from another folder, every file is missing: say where they were looked for.
        std::error_code unknown;
        const std::filesystem::path folder = std::filesystem::current_path(unknown);
        reportFileProblem(name, file.reason() + " (looked for in " +
                                    (unknown ? std::string("the working folder")
                                             : folder.string()) +
                                    ")");
        return false;
    }
    std::string reason = file.reason();
    if (file.state() == FileState::Open) {
        stamp = file.stamp();
        if (failedFiles().count(stamp))
            return false;
        if (file.readAll(bytes) && check(bytes, reason))
            return true;
        if (reason.empty())
            reason = file.reason();
        failedFiles().insert(stamp);
    }
    reportFileProblem(name, "refused: " + reason + "; treated as missing");
    return false;
}

// The engine reads the checked bytes through a file in memory named as the file on disk.
io::IReadFile* memoryFile(std::vector<unsigned char>& bytes, const io::path& path)
{
    return device->getFileSystem()->createMemoryReadFile(
        bytes.data(), static_cast<s32>(bytes.size()), path, false);
}

} // namespace

video::ITexture* loadCheckedTexture(const char* name)
{
    video::IVideoDriver* driver = device->getVideoDriver();
    const io::path path = device->getFileSystem()->getAbsolutePath(name);
    if (video::ITexture* loaded = driver->findTexture(path))
        return loaded;

    // The gate decodes the image; the engine gets its pixels, never the file's bytes.
    std::vector<unsigned char> bytes;
    FileStamp stamp;
    DecodedImage decoded;
    const Check image = [&decoded](std::vector<unsigned char>& b, std::string& reason) {
        return decodeImageBytes(b, decoded, reason);
    };
    if (!readChecked(name, kMaxImageFileBytes, image, bytes, stamp))
        return nullptr;
    bytes.clear();
    bytes.shrink_to_fit();
    const video::ECOLOR_FORMAT format = decoded.layout == PixelLayout::A8R8G8B8 ? video::ECF_A8R8G8B8
                                        : decoded.layout == PixelLayout::A1R5G5B5
                                            ? video::ECF_A1R5G5B5
                                            : video::ECF_R8G8B8;
    video::IImage* pixels = driver->createImageFromData(
        format, core::dimension2d<u32>(decoded.width, decoded.height), decoded.pixels.data(),
        true, false);
    video::ITexture* texture = pixels ? driver->addTexture(path, pixels) : nullptr;
    if (pixels)
        pixels->drop();
    if (!texture)
        failedFiles().insert(stamp);
    return texture;
}

scene::IAnimatedMesh* loadCheckedMesh(const char* name)
{
    scene::ISceneManager* sceneManager = device->getSceneManager();
    const io::path path = device->getFileSystem()->getAbsolutePath(name);
    if (scene::IAnimatedMesh* loaded = sceneManager->getMeshCache()->getMeshByName(path))
        return loaded;

    std::vector<unsigned char> bytes;
    FileStamp stamp;
    const Check mesh = [](std::vector<unsigned char>& b, std::string& reason) {
        return checkMeshBytes(b, reason);
    };
    if (!readChecked(name, kMaxMeshFileBytes, mesh, bytes, stamp))
        return nullptr;
    io::IReadFile* file = memoryFile(bytes, path);
    scene::IAnimatedMesh* loaded = file ? sceneManager->getMesh(file) : nullptr;
    if (file)
        file->drop();
    if (!loaded)
        failedFiles().insert(stamp);
    return loaded;
}

void reportFileProblem(const char* name, const std::string& text)
{
    const std::string line = std::string("cratefall: ") + name + ": " + text;
    if (device && device->getLogger())
        device->getLogger()->log(line.c_str(), ELL_WARNING);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}
