// The engine on its null driver: no window, no display, the same loaders and scene manager.
#pragma once

#include <irrlicht.h>

/// A null-driver device that logs from `level` up and posts its events to `receiver`; null
/// when the engine cannot make one. The caller drops it.
irr::IrrlichtDevice* createNullDevice(irr::ELOG_LEVEL level = irr::ELL_NONE,
                                      irr::IEventReceiver* receiver = nullptr);

/// A null-driver device for the object's life (see createNullDevice).
class NullDevice {
public:
    explicit NullDevice(irr::ELOG_LEVEL level = irr::ELL_NONE) : device_(createNullDevice(level))
    {
    }
    ~NullDevice()
    {
        if (device_)
            device_->drop();
    }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;

    irr::IrrlichtDevice* get() const { return device_; }
    irr::IrrlichtDevice* operator->() const { return device_; }

private:
    irr::IrrlichtDevice* device_;
};
