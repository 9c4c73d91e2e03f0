/*
 * Saves the window's current picture as a numbered PNG file in the working directory.
 * saveScreenshot gets an image, from OpenGL's back buffer where that driver runs, creates the
 * first free name and lets the engine's writer encode into a DescriptorFile around the new
 * descriptor. With OpenGL it has to run after the frame is drawn and before it is presented,
 * because a swap leaves the back buffer undefined. A failure prints one line to standard error and
 * returns an empty string.
 */
#include "app/Screenshot.h"

#include "base/Device.h"

#include <irrlicht.h>

#include <GL/gl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace irr;

namespace {

constexpr int kMaxScreenshots = 9999;

// The engine's image writer over a file this module created itself (O_EXCL, no link
// followed), so a name made to point elsewhere between the look and the write is never
// written through.
class DescriptorFile : public io::IWriteFile {
public:
    DescriptorFile(int fd, const io::path& name) : fd_(fd), name_(name) {}
    ~DescriptorFile() override { ::close(fd_); }

    // Loops because the system may take fewer bytes than offered: of 1000 bytes, a first write of
    // 600 leaves 400 for the next. An interrupting signal is retried; another error sets failed_,
    // and the count returned then falls short of sizeToWrite.
    s32 write(const void* buffer, u32 sizeToWrite) override
    {
        const char* data = static_cast<const char*>(buffer);
        u32 left = sizeToWrite;
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failed_ = true;
                break;
            }
            data += written;
            left -= static_cast<u32>(written);
        }
        return static_cast<s32>(sizeToWrite - left);
    }
    bool seek(long finalPos, bool relativeMovement) override
    {
        return ::lseek(fd_, finalPos, relativeMovement ? SEEK_CUR : SEEK_SET) >= 0;
    }
    long getPos() const override { return static_cast<long>(::lseek(fd_, 0, SEEK_CUR)); }
    const io::path& getFileName() const override { return name_; }
    bool failed() const { return failed_; }

private:
    int fd_;
    io::path name_;
    bool failed_ = false;
};

// The frame as drawn, before it is shown: OpenGL's back buffer. The engine's own screenshot
// reads the front buffer, which some drivers (Mesa on a virtual X server) give back black.
video::IImage* backBuffer(video::IVideoDriver* driver)
{
    const core::dimension2du size = driver->getScreenSize();
    if (size.Width == 0 || size.Height == 0)
        return nullptr;
    std::vector<u8> pixels(static_cast<std::size_t>(size.Width) * size.Height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, static_cast<GLsizei>(size.Width), static_cast<GLsizei>(size.Height),
                 GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    if (glGetError() != GL_NO_ERROR)
        return nullptr;
    video::IImage* image = driver->createImage(video::ECF_A8R8G8B8, size);
    if (!image)
        return nullptr;
    // OpenGL's rows run bottom up; the image's top down. A8R8G8B8 is B, G, R, A in memory.
    u8* target = static_cast<u8*>(image->lock());
    const u32 rowBytes = size.Width * 4;
    for (u32 y = 0; y < size.Height; ++y) {
        // With a height of 600, image row 0 comes from buffer row 599. The output steps by
        // getPitch, as the image's rows may be longer than their pixels.
        const u8* row = &pixels[static_cast<std::size_t>(size.Height - 1 - y) * rowBytes];
        u8* out = target + static_cast<std::size_t>(y) * image->getPitch();
        for (u32 x = 0; x < size.Width; ++x) {
            out[4 * x] = row[4 * x];
            out[4 * x + 1] = row[4 * x + 1];
            out[4 * x + 2] = row[4 * x + 2];
            // The back buffer's alpha says nothing about the picture, so every pixel is made
            // opaque to keep the PNG from showing see-through patches.
            out[4 * x + 3] = 255;
        }
    }
    image->unlock();
    return image;
}

} // namespace

std::string screenshotName(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "cratefall-%04d.png", number);
    return name;
}

std::string saveScreenshot()
{
    video::IVideoDriver* driver = device->getVideoDriver();
    video::IImage* image = driver->getDriverType() == video::EDT_OPENGL
                               ? backBuffer(driver)
                               : driver->createScreenShot();
    if (!image) {
        std::fprintf(stderr, "cratefall: no screenshot: the video driver gives no picture\n");
        return "";
    }
    std::string name;
    int fd = -1;
    for (int number = 1; number <= kMaxScreenshots && fd < 0; ++number) {
        name = screenshotName(number);
        // O_EXCL makes the look and the creation one step: a taken name fails with EEXIST, so no
        // earlier picture is overwritten, even with two programs saving at once.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a taken name is worth another number; an error such as a directory without write
        // permission would meet the next name too.
        if (fd < 0 && errno != EEXIST) {
            std::fprintf(stderr, "cratefall: no screenshot: cannot create %s: %s\n",
                         name.c_str(), std::strerror(errno));
            image->drop();
            return "";
        }
    }
    if (fd < 0) {
        std::fprintf(stderr, "cratefall: no screenshot: %s to %s are all taken\n",
                     screenshotName(1).c_str(), screenshotName(kMaxScreenshots).c_str());
        image->drop();
        return "";
    }
    auto* file = new DescriptorFile(fd, io::path(name.c_str()));
    const bool written = driver->writeImageToFile(image, file) && !file->failed();
    // Comes after failed() is read, since the drop can delete the object and close its descriptor.
    file->drop();
    image->drop();
    // A half-written PNG would use up a number and pass for a result, so it is removed.
    if (!written) {
        ::unlink(name.c_str());
        std::fprintf(stderr, "cratefall: no screenshot: writing %s failed\n", name.c_str());
        return "";
    }
    std::fprintf(stderr, "cratefall: screenshot written to %s\n", name.c_str());
    return name;
}
