// The program's own world on Irrlicht's null driver, for tests and the benchmark: no
// display, a run folder of its own, and a clean slate for the process-wide handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

/// A temporary working folder holding copies of the media, entered for the object's life.
class RunFolder {
public:
    /// Copies every media file except those named in `omit`, then enters the folder.
    explicit RunFolder(std::initializer_list<const char*> omit = {});
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

/// Opens a null-driver device as `device` and, on destruction, shuts the physics world down
/// and resets every process-wide handle, so the next world starts as the program does.
class HeadlessDevice {
public:
    HeadlessDevice();
    ~HeadlessDevice();
    HeadlessDevice(const HeadlessDevice&) = delete;
    HeadlessDevice& operator=(const HeadlessDevice&) = delete;
};

/// The program's start-up after the device and view: physics, ground, level, crates.
void startWorld();

/// FNV-1a over the bits of every registered crate's pose, in registry order: equal worlds
/// give equal hashes.
std::uint64_t cratePoseHash();
