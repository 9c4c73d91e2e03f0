#include "app/Surfaces.h"

#include "app/Panel.h"
#include "app/Program.h"
#include "base/Device.h"
#include "base/SceneDescription.h"
#include "physics/PhysXNode.h"
#include "world/Level.h"
#include "world/SurfaceColours.h"

#include <irrlicht.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace irr;

namespace {

// Characters a line of the missing-media text holds at the panel's size in an 800-pixel
// window.
constexpr std::size_t kLineCharacters = 52;

bool hasTexture(scene::ISceneNode* node)
{
    return node && node->getMaterialCount() > 0 && node->getMaterial(0).getTexture(0);
}

// `text` cut into lines of at most kLineCharacters, at a space or a slash where there is one.
std::string wrapped(const std::string& text)
{
    std::string out;
    std::size_t at = 0;
    while (text.size() - at > kLineCharacters) {
        std::size_t cut = text.find_last_of(" /", at + kLineCharacters);
        if (cut == std::string::npos || cut <= at)
            cut = at + kLineCharacters;
        out += text.substr(at, cut - at + (text[cut] == '/')) + "\n";
        at = cut + 1;
    }
    return out + text.substr(at);
}

} // namespace

void lightTheScene()
{
    scene::ISceneManager* scenes = device->getSceneManager();
    scenes->setAmbientLight(video::SColorf(0.45f, 0.45f, 0.45f));
    scene::ILightSceneNode* light = scenes->addLightSceneNode(
        nullptr, core::vector3df(0, 0, 0), video::SColorf(0.65f, 0.65f, 0.65f), 1.0f);
    if (!light)
        return;
    video::SLight& data = light->getLightData();
    data.Type = video::ELT_DIRECTIONAL;
    data.AmbientColor = video::SColorf(0, 0, 0);
    data.SpecularColor = video::SColorf(0, 0, 0);
    // A directional light shines along the node's +z: turned down and to the side, so the
    // crates' top, front and side faces each get their own shade.
    light->setRotation(core::vector3df(55, 35, 0));
}

void colourUntexturedCrates()
{
    for (u32 i = 0; i < physXNodes.size(); ++i) {
        scene::ISceneNode* node = physXNodes[i]->SceneNode;
        if (!node || node->getMaterialCount() == 0)
            continue;
        video::SMaterial& material = node->getMaterial(0);
        if (!material.getTexture(0) && material.DiffuseColor != kUntexturedCrateColour)
            colourIfUntextured(material, kUntexturedCrateColour);
    }
}

core::stringw missingMediaText()
{
    const SceneDescription scene;
    scene::ISceneManager* scenes = device->getSceneManager();
    scene::ISceneNode* level = scenes->getSceneNodeFromName(kLevelNodeName);
    scene::ISceneNode* floor = nullptr;
    const core::list<scene::ISceneNode*>& nodes = scenes->getRootSceneNode()->getChildren();
    for (auto it = nodes.begin(); it != nodes.end() && !floor; ++it)
        if ((*it)->getType() == scene::ESNT_ANIMATED_MESH &&
            static_cast<scene::IAnimatedMeshSceneNode*>(*it)->getMesh() ==
                scenes->getMeshCache()->getMeshByName(scene.floorMeshName))
            floor = *it;
    bool crateTextured = true;
    if (physXNodes.size() > 0 && physXNodes[0]->SceneNode)
        crateTextured = hasTexture(physXNodes[0]->SceneNode);

    std::vector<std::string> unloaded;
    if (!level)
        unloaded.push_back(scene.levelFile);
    else if (!hasTexture(level))
        unloaded.push_back(scene.levelTexture);
    if (floor && !hasTexture(floor))
        unloaded.push_back(scene.floorTexture);
    if (!crateTextured)
        unloaded.push_back(scene.crateTexture);
    if (unloaded.empty())
        return core::stringw();

    std::string missing, refused;
    for (const std::string& name : unloaded) {
        std::error_code error;
        std::string& list = std::filesystem::exists(name, error) ? refused : missing;
        list += (list.empty() ? "" : ", ") + name;
    }
    std::error_code error;
    const std::string folder = std::filesystem::current_path(error).string();
    std::string text;
    if (!missing.empty())
        text += "missing: " + missing + "\n";
    if (!refused.empty())
        text += "refused: " + refused + " (stderr says why)\n";
    text += wrapped("looked for in " + (error ? std::string(".") : folder));
    return core::stringw(text.c_str());
}

void drawMissingMedia(u32 nowMs, u32 startMs)
{
    PanelState& panel = program().panel;
    if (nowMs - startMs >= kMissingMediaMilliseconds)
        return;
    if (!panel.missingMediaKnown) {
        panel.missingMedia = missingMediaText();
        panel.missingMediaKnown = true;
    }
    if (!panel.missingMedia.empty())
        drawNotice(panel.missingMedia);
}
