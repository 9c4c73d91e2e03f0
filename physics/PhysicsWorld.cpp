#include "physics/PhysicsWorld.h"

NxPhysicsSDK* physicsSDK = nullptr;
NxScene* physicsScene = nullptr;
std::uint32_t lastFrameTime = 0;

float elapsedSeconds() { return 0.0f; }
void initPhysics() {}
void stepPhysics() {}
void advancePhysics(float) {}
void shutdownPhysics() {}
