#include "app/Panel.h"

#include "base/Device.h"
#include "physics/PhysXNode.h"
#include "physics/PhysicsWorld.h"
#include "app/Controls.h"
#include "app/DebugView.h"
#include "app/Program.h"
#include "world/Play.h"

#include <irrlicht.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

using namespace irr;

namespace {

using Clock = PanelState::Clock;

PanelState& panel() { return program().panel; }

// The program's play, whose figures the panel shows.
const PlayState& play() { return program().world.play; }


// The attribute lets the compiler check each call's arguments against its format. GCC accepts it
// in this place on a declaration but not on a definition, hence the two.
core::stringw line(const char* format, ...) __attribute__((format(printf, 1, 2)));

core::stringw line(const char* format, ...)
{
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 127 characters is cut, and the result still ends in a null.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return core::stringw(text);
}

// The built-in font's capitals are about 6 pixels tall: drawn at twice its size they are
// 12, readable without a font file of our own.
constexpr s32 kTextScale = 2;

gui::IGUIFont* builtInFont() { return device->getGUIEnvironment()->getBuiltInFont(); }

core::dimension2di scaledSize(const core::stringw& text)
{
    gui::IGUIFont* font = builtInFont();
    if (!font)
        return core::dimension2di(0, 0);
    // Covers all lines of the text. The scale must be the one drawScaledText uses, or the backing
    // would not fit.
    const core::dimension2du size = font->getDimension(text.c_str());
    return core::dimension2di(static_cast<s32>(size.Width) * kTextScale,
                              static_cast<s32>(size.Height) * kTextScale);
}

// Draws `text` ('\n' between lines) with its top-left corner at `at`, each glyph of the
// built-in font scaled by kTextScale.
void drawScaledText(const core::stringw& text, core::position2di at, video::SColor colour)
{
    gui::IGUIFont* font = builtInFont();
    // Only a bitmap font has glyph sprites to enlarge, and this test makes the cast below valid.
    // With another kind of font no text appears.
    if (!font || font->getType() != gui::EGFT_BITMAP)
        return;
    auto* bitmap = static_cast<gui::IGUIFontBitmap*>(font);
    gui::IGUISpriteBank* bank = bitmap->getSpriteBank();
    video::IVideoDriver* driver = device->getVideoDriver();
    const s32 lineHeight = static_cast<s32>(font->getDimension(L"A").Height) * kTextScale;
    const video::SColor colours[4] = {colour, colour, colour, colour};
    core::position2di pen = at;
    for (u32 i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\n') {
            pen = core::position2di(at.X, pen.Y + lineHeight);
            continue;
        }
        const wchar_t glyph[2] = {c, 0};
        const s32 advance = static_cast<s32>(font->getDimension(glyph).Width) * kTextScale;
        const u32 spriteIndex = bitmap->getSpriteNoFromChar(glyph);
        // A character without a sprite draws nothing but still moves the pen on, so the rest of
        // the line keeps its place.
        if (spriteIndex < bank->getSprites().size() &&
            !bank->getSprites()[spriteIndex].Frames.empty()) {
            const gui::SGUISpriteFrame& frame = bank->getSprites()[spriteIndex].Frames[0];
            const core::rect<s32>& source = bank->getPositions()[frame.rectNumber];
            // A glyph of 5 x 7 pixels with the pen at (14, 14) fills the rectangle from (14, 14)
            // to (24, 28).
            const core::rect<s32> target(pen, pen + core::position2di(source.getWidth(),
                                                                      source.getHeight()) *
                                                        kTextScale);
            driver->draw2DImage(bank->getTexture(frame.textureNumber), target, source, nullptr,
                                colours, true);
        }
        pen.X += advance;
    }
}

} // namespace

// Text on a dark backing (readable over the bright floor and crates) at `corner`.
void drawBackedText(const core::stringw& text, core::position2di corner)
{
    const s32 kPadding = 6;
    const core::dimension2di size = scaledSize(text);
    const core::rect<s32> box(corner, corner + core::position2di(size.Width + 2 * kPadding,
                                                                 size.Height + 2 * kPadding));
    // Drawn before the text so that it lies underneath; alpha 160 of 255 lets some of the scene
    // through.
    device->getVideoDriver()->draw2DRectangle(video::SColor(160, 0, 0, 0), box);
    drawScaledText(text, corner + core::position2di(kPadding, kPadding),
                   video::SColor(255, 255, 255, 255));
}

void togglePanel() { panel().shown = !panel().shown; }

bool panelShown() { return panel().shown; }

void recordPhysicsStep(double milliseconds)
{
    PanelState& state = panel();
    state.lastStepMs = milliseconds;
    state.lastStages = NxStepProfile();
    if (physicsScene)
        physicsScene->getStepProfile(state.lastStages);
    state.windowSumMs += milliseconds;
    for (int i = 0; i < NX_STAGE_COUNT; ++i)
        state.windowStageSumMs[i] += state.lastStages.stageMs[i];
    ++state.windowFrames;
    const Clock::time_point now = Clock::now();
    if (now - state.windowStart >= std::chrono::seconds(1)) {
        state.meanStepMs = state.windowSumMs / state.windowFrames;
        for (int i = 0; i < NX_STAGE_COUNT; ++i) {
            state.meanStageMs[i] = state.windowStageSumMs[i] / state.windowFrames;
            state.windowStageSumMs[i] = 0;
        }
        state.haveMean = true;
        state.windowSumMs = 0;
        state.windowFrames = 0;
        state.windowStart = now;
    }
}

core::stringw stageLines()
{
    // Two stages a line, each as last / mean, so the lines stay as short as the one above.
    core::stringw text(L"by stage, ms (last / mean over 1 s):\n");
    for (int i = 0; i < NX_STAGE_COUNT; ++i) {
        const double stageMean = panel().haveMean || panel().windowFrames == 0
                                     ? panel().meanStageMs[i]
                                     : panel().windowStageSumMs[i] / panel().windowFrames;
        text += line("%s %.3f / %.3f%s", NxStepProfile::stageName(static_cast<NxU32>(i)),
                     panel().lastStages.stageMs[i], stageMean, i % 2 ? "\n" : "   ");
    }
    return text;
}

core::stringw panelText()
{
    int awake = 0, inWorld = 0;
    for (u32 i = 0; i < physXNodes.size(); ++i)
        if (const NxActor* actor = physXNodes[i]->Actor) {
            ++inWorld;
            awake += !actor->isSleeping();
        }
    const double meanMs = panel().haveMean || panel().windowFrames == 0
                              ? panel().meanStepMs
                              : panel().windowSumMs / panel().windowFrames;
    const int fps = device ? device->getVideoDriver()->getFPS() : 0;

    // Short lines: at twice the font's size the panel must fit an 800-pixel window.
    core::stringw text(L"Space or left button: throw (held: 8/s)\n");
    text += physicsPaused(play()) ? L"P: resume (paused)   N: one step\n"
                            : L"P: pause   N: one step while paused\n";
    text += slowMotion(play()) ? L"T: real time (now: slow motion, 1/4)\n"
                         : L"T: slow motion (now: real time)\n";
    text += L"WASD, cursor keys: move   E / Q: up / down\n";
    text += L"R: restart   H: camera home\n";
    text += line("1-7: scene (now %d: %s)   F3: settings\n", program().scene + 1,
                 play().scene.name);
    text += L"right button: grab and drag a crate\n";
    text += L"mouse wheel: grab point nearer/farther\n";
    text += mouseCaptured() ? L"M: free the mouse\n" : L"M: capture the mouse (now free)\n";
    text += debugViewShown() ? L"F2: normal view (now: debug view)\n"
                             : L"F2: debug view (shapes, contacts)\n";
    text += L"F12: screenshot   F1: hide this panel\n";
    text += L"Esc: quit\n";
    text += line("FPS: %d\n", fps);
    text += line("physics step: %.3f ms, mean over 1 s: %.3f ms\n", panel().lastStepMs, meanMs);
    text += line("physics threads: %u\n", physicsScene ? physicsScene->getThreadCount() : 0u);
    text += stageLines();
    text += line("crates awake: %d / %d\n", awake, inWorld);
    text += line("thrown crates: %zu (at most %zu)", thrownCratesInWorld(play()),
                 kMaxThrownCrates);
    return text;
}

void drawPanel()
{
    if (!panel().shown)
        return;
    const s32 kMargin = 8;
    drawBackedText(panelText(), core::position2di(kMargin, kMargin));
}

void drawHint()
{
    const s32 kMargin = 8;
    const core::stringw text(L"F1: keys");
    const core::dimension2du screen = device->getVideoDriver()->getScreenSize();
    // The 12 is drawBackedText's padding of 6 above and below; the two must change together. Text
    // 16 high on a 600 pixel screen puts the corner at y = 564.
    const s32 height = scaledSize(text).Height + 12;
    drawBackedText(text, core::position2di(kMargin, static_cast<s32>(screen.Height) - kMargin -
                                                        height));
}

core::stringw badgeText()
{
    core::stringw text;
    if (physicsPaused(play()))
        text += L"paused";
    if (slowMotion(play()))
        text += text.empty() ? L"\u00d7 1/4" : L"  \u00d7 1/4";
    return text;
}

void drawBadge()
{
    const core::stringw text = badgeText();
    if (text.empty())
        return;
    const s32 kMargin = 8, kPadding = 6;
    const core::dimension2du screen = device->getVideoDriver()->getScreenSize();
    const s32 width = scaledSize(text).Width + 2 * kPadding;
    drawBackedText(text, core::position2di(static_cast<s32>(screen.Width) - kMargin - width,
                                           kMargin));
}

void drawNotice(const core::stringw& text)
{
    const s32 kMargin = 8, kPadding = 6;
    const core::dimension2du screen = device->getVideoDriver()->getScreenSize();
    // Above the hint, whose backing is one line and its padding tall.
    const s32 hint = scaledSize(L"F1: keys").Height + 2 * kPadding + kMargin;
    const s32 height = scaledSize(text).Height + 2 * kPadding;
    drawBackedText(text, core::position2di(kMargin, static_cast<s32>(screen.Height) - kMargin -
                                                        hint - height));
}

void drawCrosshair()
{
    video::IVideoDriver* driver = device->getVideoDriver();
    const core::dimension2du screen = driver->getScreenSize();
    const core::position2di centre(static_cast<s32>(screen.Width) / 2,
                                   static_cast<s32>(screen.Height) / 2);
    const s32 kArm = 8;
    // White on a dark shadow, visible over sky, floor and crates alike.
    for (const auto& [offset, colour] :
         {std::pair(core::position2di(1, 1), video::SColor(255, 0, 0, 0)),
          std::pair(core::position2di(0, 0), video::SColor(255, 255, 255, 255))}) {
        // The black pair goes first, one pixel off, so the white one lies over it.
        const core::position2di c = centre + offset;
        driver->draw2DLine(c - core::position2di(kArm, 0), c + core::position2di(kArm + 1, 0),
                           colour);
        driver->draw2DLine(c - core::position2di(0, kArm), c + core::position2di(0, kArm + 1),
                           colour);
    }
}

