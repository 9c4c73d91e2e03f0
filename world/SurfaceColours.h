// Flat colours for the surfaces whose texture is missing or refused: the floor, the level and
// the crates each their own, far from each other and from the sky, so that none vanishes
// against another. Lit by the scene's light, so faces and edges still show.
#pragma once

#include <SColor.h>
#include <SMaterial.h>

const irr::video::SColor kUntexturedFloorColour(255, 90, 150, 80);  ///< green
const irr::video::SColor kUntexturedLevelColour(255, 200, 80, 50);  ///< terracotta red
const irr::video::SColor kUntexturedCrateColour(255, 240, 200, 40); ///< yellow

/// When `material` has no texture in layer 0: lit, in `colour` as its ambient and diffuse
/// colour (the vertices' own white set aside). True when it has no texture.
inline bool colourIfUntextured(irr::video::SMaterial& material, irr::video::SColor colour)
{
    if (material.getTexture(0))
        return false;
    material.Lighting = true;
    material.ColorMaterial = irr::video::ECM_NONE;
    material.AmbientColor = colour;
    material.DiffuseColor = colour;
    material.EmissiveColor = irr::video::SColor(255, 0, 0, 0);
    return true;
}
