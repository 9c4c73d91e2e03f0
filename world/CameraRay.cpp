#include "world/CameraRay.h"

#include "base/Device.h"
#include "base/Vectors.h"

#include <irrlicht.h>

using namespace irr;

bool cameraRay(NxVec3& eye, NxVec3& dir, const core::position2di* pointer)
{
    scene::ICameraSceneNode* camera =
        device ? device->getSceneManager()->getActiveCamera() : nullptr;
    if (!camera)
        return false;
    // Before the first frame the camera's absolute transform is not computed yet.
    camera->updateAbsolutePosition();
    core::vector3df from = camera->getAbsolutePosition();
    core::vector3df to = camera->getTarget();
    if (pointer) {
        const core::line3df line =
            device->getSceneManager()->getSceneCollisionManager()->getRayFromScreenCoordinates(
                *pointer, camera);
        from = line.start;
        to = line.end;
    }
    if ((to - from).getLengthSQ() == 0)
        return false;
    eye = toNx(from);
    dir = toNx((to - from).normalize());
    return true;
}
