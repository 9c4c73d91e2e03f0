/*
 * Builds the level text and three textures and writes them into one folder, stopping at the first
 * failure. The level goes first because it needs no Irrlicht device; a null device is then started
 * for its image encoder, and textures are copied pixel by pixel into Irrlicht images and saved.
 * Files written before a failure stay in place.
 */
#include "tools/MediaWriter.h"

#include "base/SceneDescription.h"
#include "tools/LevelMesh.h"
#include "tools/Textures.h"

#include <irrlicht.h>

#include <filesystem>
#include <fstream>
#include <system_error>

using namespace irr;

namespace media {

namespace {

bool writeImage(video::IVideoDriver* driver, const RgbImage& picture, const std::string& path,
                std::string& error)
{
    // Quality for the JPEG writer; the BMP writer ignores it.
    const u32 kJpegQuality = 92;
    video::IImage* image = driver->createImage(
        video::ECF_R8G8B8, core::dimension2d<u32>(picture.width, picture.height));
    if (!image) {
        error = "cannot create an image for " + path;
        return false;
    }
    // The pointer follows the packed bytes in storage order, so y must stay the outer loop.
    const std::uint8_t* p = picture.pixels.data();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x, p += 3)
            image->setPixel(x, y, video::SColor(255, p[0], p[1], p[2]));
    const bool written = driver->writeImageToFile(image, path.c_str(), kJpegQuality);
    image->drop();
    if (!written)
        error = "cannot write " + path;
    return written;
}

bool writeText(const std::string& text, const std::string& path, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check below also catches errors that surface only then,
    // such as a full disk.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

bool writeMedia(const std::string& folder, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // create_directories returns false without an error when the folder already exists, so ec and
    // is_directory decide instead of its return value.
    if (ec || !std::filesystem::is_directory(folder)) {
        error = "cannot create the folder " + folder + (ec ? ": " + ec.message() : "");
        return false;
    }
    const std::filesystem::path dir(folder);
    const SceneDescription scene;

    std::vector<Solid> solids;
    for (const Prism& prism : levelPrisms())
        solids.push_back(buildSolid(prism));
    if (!writeText(levelMeshText(solids), (dir / scene.levelFile).string(), error))
        return false;

    // The null driver encodes images without a window or a display.
    SIrrlichtCreationParameters params;
    params.DriverType = video::EDT_NULL;
    params.LoggingLevel = ELL_WARNING;
    IrrlichtDevice* nullDevice = createDeviceEx(params);
    if (!nullDevice) {
        error = "cannot start the image writer (Irrlicht's null device)";
        return false;
    }
    video::IVideoDriver* driver = nullDevice->getVideoDriver();
    // The chain stops at the first failed image, so its message survives in error; the device is
    // dropped either way, and the driver it owns needs no drop.
    const bool ok =
        writeImage(driver, makeWallTexture(), (dir / scene.levelTexture).string(), error) &&
        writeImage(driver, makeGroundTexture(), (dir / scene.floorTexture).string(), error) &&
        writeImage(driver, makeCrateTexture(), (dir / scene.crateTexture).string(), error);
    nullDevice->drop();
    return ok;
}

} // namespace media
