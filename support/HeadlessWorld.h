// The program's own world on Irrlicht's null driver, for tests and the benchmark: no
// display, a run folder of its own, and the program's own build and teardown.
#pragma once

#include "world/World.h"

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

/// The program's world on a null-driver device: the device opens with the object and the
/// world is built with `build` into the program's own value (program().world), as startUp
/// builds it; on destruction the world goes through the program's own teardown, then every
/// process-wide handle returns to its program-start value (resetWorldHandles), the program's
/// value is emptied and the device is dropped, so the next world starts as the program does.
class HeadlessWorld {
public:
    HeadlessWorld();
    ~HeadlessWorld();
    HeadlessWorld(const HeadlessWorld&) = delete;
    HeadlessWorld& operator=(const HeadlessWorld&) = delete;

    /// The program's start-up after the device and view: buildWorld with `scene`.
    BuiltWorld& build(const SceneDescription& scene = SceneDescription());
    /// What build made; empty before.
    BuiltWorld& built() const;
};

/// FNV-1a over the bits of every registered crate's pose, in registry order: equal worlds
/// give equal hashes.
std::uint64_t cratePoseHash();
