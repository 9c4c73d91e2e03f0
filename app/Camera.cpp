#include "app/Camera.h"

#include "app/Controls.h"
#include "app/Shell.h"
#include "base/Device.h"

#include <irrlicht.h>

#include <algorithm>
#include <cmath>

using namespace irr;

namespace {

bool rising() { return keyHeld(KEY_KEY_E); }
bool sinking() { return keyHeld(KEY_KEY_Q); }

// Runs after the engine's camera animator in each frame: the rise and sink keys, then the
// bounds. The engine's animator starts the next frame from the position left here.
class KeepEyeInReach final : public scene::ISceneNodeAnimator {
public:
    void animateNode(scene::ISceneNode* node, u32 timeMs) override
    {
        if (!node || node->getType() != scene::ESNT_CAMERA)
            return;
        auto* camera = static_cast<scene::ICameraSceneNode*>(node);
        const f32 seconds = started_ ? static_cast<f32>(timeMs - lastMs_) / 1000 : 0;
        started_ = true;
        lastMs_ = timeMs;
        const core::vector3df was = camera->getPosition();
        core::vector3df eye = was;
        if (cameraSteered() && seconds > 0 && seconds < 1)
            eye.Y += (rising() - sinking()) * kRiseSpeed * seconds;
        eye = clampedEye(eye);
        if (eye == was)
            return;
        const core::vector3df target = camera->getTarget() + (eye - was);
        camera->setPosition(eye);
        camera->updateAbsolutePosition();
        camera->setTarget(target);
    }
    scene::ISceneNodeAnimator* createClone(scene::ISceneNode*, scene::ISceneManager*) override
    {
        return new KeepEyeInReach();
    }

private:
    bool started_ = false;
    u32 lastMs_ = 0;
};

scene::ISceneNodeAnimatorCameraFPS* engineAnimator(scene::ICameraSceneNode* camera)
{
    const core::list<scene::ISceneNodeAnimator*>& animators = camera->getAnimators();
    for (auto it = animators.begin(); it != animators.end(); ++it)
        if ((*it)->getType() == scene::ESNAT_CAMERA_FPS)
            return static_cast<scene::ISceneNodeAnimatorCameraFPS*>(*it);
    return nullptr;
}

} // namespace

core::vector3df clampedEye(const core::vector3df& eye)
{
    core::vector3df out = eye;
    if (!std::isfinite(out.X) || !std::isfinite(out.Y) || !std::isfinite(out.Z))
        return core::vector3df(0, kEyeMinHeight, 0);
    out.Y = std::clamp(out.Y, kEyeMinHeight, kEyeMaxHeight);
    const f32 radius = std::sqrt(out.X * out.X + out.Z * out.Z);
    if (radius > kEyeMaxRadius) {
        out.X *= kEyeMaxRadius / radius;
        out.Z *= kEyeMaxRadius / radius;
    }
    return out;
}

void setUpCameraReach(scene::ICameraSceneNode* camera)
{
    if (!camera)
        return;
    camera->setFarValue(kCameraFarValue);
    if (scene::ISceneNodeAnimatorCameraFPS* animator = engineAnimator(camera)) {
        // The engine's own cursor keys, with WASD beside them.
        core::array<SKeyMap> keys;
        for (const auto& [action, key] :
             {std::pair(EKA_MOVE_FORWARD, KEY_UP), std::pair(EKA_MOVE_FORWARD, KEY_KEY_W),
              std::pair(EKA_MOVE_BACKWARD, KEY_DOWN), std::pair(EKA_MOVE_BACKWARD, KEY_KEY_S),
              std::pair(EKA_STRAFE_LEFT, KEY_LEFT), std::pair(EKA_STRAFE_LEFT, KEY_KEY_A),
              std::pair(EKA_STRAFE_RIGHT, KEY_RIGHT), std::pair(EKA_STRAFE_RIGHT, KEY_KEY_D)})
            keys.push_back(SKeyMap(action, key));
        animator->setKeyMap(keys);
    }
    scene::ISceneNodeAnimator* reach = new KeepEyeInReach();
    camera->addAnimator(reach);
    reach->drop();

    video::IVideoDriver* driver = device->getVideoDriver();
    driver->setFog(kSkyColour, video::EFT_FOG_LINEAR, kFogStart, kCameraFarValue, 0, true,
                   true);
    // Every node's material fogged, those built later too, without touching each one.
    video::SOverrideMaterial& fog = driver->getOverrideMaterial();
    fog.EnableFlags |= video::EMF_FOG_ENABLE;
    fog.EnablePasses |= scene::ESNRP_SOLID | scene::ESNRP_TRANSPARENT |
                        scene::ESNRP_TRANSPARENT_EFFECT | scene::ESNRP_SKY_BOX;
    fog.Material.FogEnable = true;
}
