/*
 * Sets up and undoes process-wide state for tests: RunFolder changes the working directory, and
 * HeadlessWorld resets program(), opens the null device and later unwinds both. This state belongs
 * to the process and not to the objects, so two worlds must not overlap in time, and nested
 * folders must close in reverse order.
 */
#include "support/HeadlessWorld.h"

#include "app/Program.h"
#include "base/Device.h"
#include "nx/src/Checksums.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "support/NullDevice.h"

#include <irrlicht.h>

#include <atomic>
#include <unistd.h>

#ifndef CRATEFALL_MEDIA_DIR
#error "CRATEFALL_MEDIA_DIR must name the media folder"
#endif

namespace fs = std::filesystem;

RunFolder::RunFolder(std::initializer_list<const char*> omit) : previous_(fs::current_path())
{
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("cratefall-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // An earlier process with the same id may have left this folder behind, and copy_file fails on
    // a file that exists.
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (const fs::directory_entry& entry : fs::directory_iterator(CRATEFALL_MEDIA_DIR)) {
        const std::string name = entry.path().filename().string();
        bool omitted = false;
        for (const char* o : omit)
            omitted = omitted || name == o;
        if (!omitted)
            fs::copy_file(entry.path(), path_ / name);
    }
    fs::current_path(path_);
}

RunFolder::~RunFolder()
{
    // The folder is left before it is deleted, and errors are swallowed because a destructor must
    // not throw.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

HeadlessWorld::HeadlessWorld()
{
    // The program starts with its value empty; so does every world here.
    program() = Program();
    device = createNullDevice(irr::ELL_ERROR);
}

HeadlessWorld::~HeadlessWorld()
{
    tearDownWorld();
    resetWorldHandles();
    program() = Program();
    if (device)
        device->drop();
    device = nullptr;
}

BuiltWorld& HeadlessWorld::build(const SceneDescription& scene)
{
    program().world = buildWorld(scene);
    return program().world;
}

BuiltWorld& HeadlessWorld::built() const { return program().world; }

std::uint64_t cratePoseHash()
{
    nx::Fnv1a64 hash;
    for (irr::u32 i = 0; i < physXNodes.size(); ++i) {
        float m[16];
        physXNodes[i]->Actor->getGlobalPose().getColumnMajor44(m);
        // Raw float bits are hashed, so even 0 and -0 differ.
        hash.add(m, sizeof m);
    }
    return hash.value();
}
