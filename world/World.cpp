// Placeholders until the world is built.
#include "world/BoxColumns.h"
#include "world/Ground.h"
#include "world/Level.h"

void createGround() {}
void createBox(const irr::core::vector3df&) {}
void createBoxColumns() {}
void createLevel() {}
NxActor* createTriangleMeshActor(irr::scene::IMesh*, const char*, unsigned int,
                                 const irr::core::vector3df&, const irr::core::vector3df&, bool)
{
    return nullptr;
}
