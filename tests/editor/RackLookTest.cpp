// The rack's look: palette arithmetic, the font makers, and pixels of single components drawn by the
// rack look-and-feel.
#include "EditorTestHelpers.h"

#include <cstdint>

namespace
{
using RackLookAndFeel = Qrv7AudioProcessorEditor::RackLookAndFeel;

// Formats the colour's ARGB word as hex text, so a mismatch prints readable colours rather than
// raw integers.
juce::String hex (juce::Colour c)
{
    return juce::String::toHexString ((int) c.getARGB());
}

// Colour arithmetic that the look-and-feel and the displays rely on.
TEST (RackPalette, DerivedShadesAreTheDesignedOnes)
{
    // The unlit button face. Its hovered and pressed shades below return as expected faces in the
    // button-face test.
    const juce::Colour unlitFace (0xff202634);
    const struct
    {
        const char* what;
        juce::Colour actual;
        std::uint32_t expected;
    } cases[] = {
        {"amber LED off", RackColours::amber.darker (2.8f), 0xff433014},
        {"cyan LED off", RackColours::cyan.darker (2.8f), 0xff123c43},
        {"magenta LED off", RackColours::magenta.darker (2.8f), 0xff43183b},
        {"ear top", RackColours::brass.brighter (0.15f), 0xffc1a65f},
        {"ear bottom", RackColours::brass.darker (0.35f), 0xff887134},
        {"face hovered", unlitFace.brighter (0.1f), 0xff343946},
        {"face pressed", unlitFace.darker (0.15f), 0xff1b212d},
        {"face hovered and pressed", unlitFace.brighter (0.1f).darker (0.15f), 0xff2d313c},
        {"lit segment hovered", RackColours::cyan.brighter (0.1f), 0xff57e7ff},
    };
    // Each derived shade must match in every bit of every channel.
    for (const auto& c : cases)
        EXPECT_EQ (hex (c.actual), hex (juce::Colour (c.expected))) << c.what;
}

// The three makers ask for their face by name; where it is missing, a deliberate substitute of the same
// kind stands in, never the framework's anonymous fallback.
TEST (RackFonts, MakersGiveInstalledFacesOfTheAskedKind)
{
    // The typeface names the system reports; each maker's family must come from this list.
    const auto installed = juce::Font::findAllTypefaceNames();
    const struct
    {
        const char* what;
        juce::Font font;
        const char* named;
        bool bold;
        float height, kerning;
    } cases[] = {
        {"mono", makeMonoFont (12.0f), "Consolas", true, 12.0f, 0.0f},
        {"label", makeLabelFont (10.0f, 0.06f), "Arial", true, 10.0f, 0.06f},
        {"label without kerning", makeLabelFont (9.6f, 0.0f), "Arial", true, 9.6f, 0.0f},
        {"headline", makeHeadlineFont (27.0f, 0.03f), "Arial Black", false, 27.0f, 0.03f},
    };

    for (const auto& c : cases)
    {
        const auto family = c.font.getTypefaceName();
        EXPECT_TRUE (installed.contains (family)) << c.what << ": " << family;
        // getTypefacePtr resolves the face. Its name matching the family shows a face was really
        // loaded under that name.
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), family) << c.what << ": the face is really there";
        // Kerning and height are checked whatever face is found, since the makers set them
        // directly.
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning) << c.what;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.what;

        // Name and boldness are only required where the named face is installed; elsewhere any
        // installed face passes.
        if (installed.contains (c.named))
        {
            EXPECT_EQ (family, c.named) << c.what << ": used as asked where it exists";
            EXPECT_EQ (c.font.isBold(), c.bold) << c.what;
        }
    }

    // Arial's stand-in keeps Arial's metrics where Debian's metric twin is installed.
    if (!installed.contains ("Arial") && installed.contains ("Liberation Sans"))
        EXPECT_EQ (makeLabelFont (10.0f, 0.06f).getTypefaceName(), "Liberation Sans");
}

TEST (RackFonts, MonoFontHasFixedWidthDigitsAndLetters)
{
    const auto font = makeMonoFont (10.8f);
    // Eight of each character must measure within 0.01 of eight zeros. The samples cover digits,
    // narrow and wide letters, punctuation and spaces.
    const auto width = font.getStringWidthFloat ("00000000");
    for (const char* text : {"11111111", "iiiiiiii", "MMMMMMMM", "-.-.-.-.", "        "})
        EXPECT_NEAR (font.getStringWidthFloat (text), width, 0.01f) << text;
}

// Components drawn alone with the rack look.
struct RackLook : ::testing::Test
{
    // Declared before the components, so it is destroyed after them, since members are destroyed
    // in reverse order.
    RackLookAndFeel lookAndFeel; // outlives the components below
    std::vector<std::unique_ptr<juce::Component>> components;

    // Detaches the look-and-feel from each component before the members go, so no component refers
    // to it once it is destroyed.
    ~RackLook() override
    {
        for (auto& c : components)
            c->setLookAndFeel (nullptr);
    }

    // Creates a T owned by the fixture, already using the rack look and sized, and returns it.
    template <typename T>
    T& make (int w, int h)
    {
        components.push_back (std::make_unique<T>());
        // The cast holds because the element just pushed was made as a T.
        auto& c = static_cast<T&> (*components.back());
        c.setLookAndFeel (&lookAndFeel);
        c.setSize (w, h);
        return c;
    }

    // A 28-high "GATE" button. An empty kind or flag leaves that property unset, which is how the
    // default button path is reached. The toggle state is set without notification, so no
    // callbacks fire.
    juce::TextButton& button (const char* kind, const char* flag, bool on, int w = 88)
    {
        auto& b = make<juce::TextButton> (w, 28);
        b.setButtonText ("GATE");
        if (*kind != 0)
            b.getProperties().set ("kind", kind);
        if (*flag != 0)
            b.getProperties().set (flag, true);
        b.setToggleState (on, juce::dontSendNotification);
        return b;
    }

    // The button's background alone, drawn as the framework would for a hovered or pressed button.
    juce::Image background (juce::Button& b, bool highlighted, bool down)
    {
        // A cleared, transparent image the size of the button.
        juce::Image image (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
        juce::Graphics g (image);
        // Red is passed as the background colour, but none of the expected faces below is red. So
        // the face comes from the look-and-feel's own palette, not from this argument.
        lookAndFeel.drawButtonBackground (g, b, juce::Colours::red, highlighted, down);
        return image;
    }
};

// Samples (70, 14): mid-height and right of where an LED dot sits, so only the face is read. An
// "led" or "plain" button keeps the unlit face even when on. A lit "seg" takes a lit colour, which
// a magenta flag changes, and hovering brightens it.
TEST_F (RackLook, ButtonFacesFollowKindStateAndPointer)
{
    const struct
    {
        const char* kind;
        const char* flag;
        bool on, highlighted, down;
        std::uint32_t face;
    } cases[] = {
        {"", "", false, false, false, 0xff202634},
        {"", "", false, true, false, 0xff343946},
        {"", "", false, false, true, 0xff1b212d},
        {"", "", false, true, true, 0xff2d313c},
        {"seg", "", false, false, false, 0xff202634},
        {"seg", "", true, false, false, 0xff47e5ff},
        {"seg", "", true, true, false, 0xff57e7ff},
        {"seg", "magenta", true, false, false, 0xffff5ce1},
        {"led", "", true, false, false, 0xff202634},
        {"led", "amber", true, false, false, 0xff202634},
        {"plain", "magenta", true, false, false, 0xff202634},
    };

    for (const auto& c : cases)
    {
        auto& b = button (c.kind, c.flag, c.on);
        const auto image = background (b, c.highlighted, c.down);
        EXPECT_EQ (hex (image.getPixelAt (70, 14)), hex (juce::Colour (c.face)))
            << c.kind << " " << c.flag << " on " << c.on << " hover " << c.highlighted << " down " << c.down;
    }
}

// With no flag, the unlit dot equals the palette test's cyan darkened by 2.8. The amber and
// magenta flags use their own lit and unlit pairs, and when both are set the magenta colour wins.
TEST_F (RackLook, LedDotShowsStateInItsFlagColour)
{
    const struct
    {
        const char* flags[2];
        bool on;
        std::uint32_t dot;
    } cases[] = {
        {{"", ""}, true, 0xff47e5ff},
        {{"", ""}, false, 0xff123c43},
        {{"magenta", ""}, true, 0xffff5ce1},
        {{"magenta", ""}, false, 0xff43183b},
        {{"amber", ""}, true, 0xffffb84d},
        {{"amber", ""}, false, 0xff433014},
        {{"amber", "magenta"}, true, 0xffff5ce1},
    };

    for (const auto& c : cases)
    {
        auto& b = button ("led", c.flags[0], c.on);
        if (*c.flags[1] != 0)
            b.getProperties().set (c.flags[1], true);
        // Renders the whole button (face, dot and caption) through the look-and-feel.
        const auto image = renderComponent (b);
        // The dot's centre is 12.5 from the left, level with the face's centre.
        EXPECT_EQ (hex (image.getPixelAt (12, 14)), hex (juce::Colour (c.dot))) << c.flags[0] << c.flags[1] << c.on;
        // Near the top edge, away from the dot and the caption, the face stays unlit in every
        // case.
        EXPECT_EQ (hex (image.getPixelAt (70, 4)), hex (juce::Colour (0xff202634))) << "the face never lights";
    }

    // A plain button has no dot.
    auto& plain = button ("", "", true);
    plain.setButtonText ("<");
    // Where the dot would be, a plain "<" button shows only its face.
    EXPECT_EQ (hex (renderComponent (plain).getPixelAt (12, 14)), hex (juce::Colour (0xff202634)));
}

// The darkest pixel of a caption is its text colour (dark on a lit segment, light text otherwise).
TEST_F (RackLook, CaptionTurnsDarkOnALitSegment)
{
    for (const bool on : {false, true})
    {
        // A 44-wide segment, as in the editor's segment rows.
        auto& b = button ("seg", "", on, 44);
        b.setButtonText ("SAW+");
        const auto image = renderComponent (b);
        const juce::Colour text = on ? juce::Colour (0xff061018) : RackColours::text;
        // Counts pixels that exactly equal the text colour inside the caption area, x 6 to 37 and
        // y 8 to 19. More than 5 exact hits means the glyphs were drawn in that colour.
        int exact = 0;
        for (int y = 8; y < 20; ++y)
            for (int x = 6; x < 38; ++x)
                exact += image.getPixelAt (x, y) == text ? 1 : 0;
        EXPECT_GT (exact, 5) << "on " << on;
    }
}

// The cases show the rule: a name ending in a space and a capital R gets magenta. "CUTOFFR", with
// no space, and "CUTOFF r", in lower case, stay cyan.
TEST_F (RackLook, FaderAccentFollowsTheRightChannelNameRule)
{
    const struct
    {
        const char* name;
        bool magenta;
    } cases[] = {{"CUTOFF R", true}, {"RES R", true},     {"CUTOFF L", false},
                 {"CUTOFFR", false}, {"CUTOFF r", false}, {"DRY / WET", false}};

    for (const auto& c : cases)
    {
        auto& slider = make<juce::Slider> (98, 258);
        slider.setName (c.name);
        slider.setSliderStyle (juce::Slider::LinearVertical);
        // The value box sits below and is editable, as on the editor's faders.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 82, 22);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.5);
        // Re-applies the look-and-feel after the name and style are set, so the value box is
        // rebuilt with the rack look before rendering.
        slider.sendLookAndFeelChange();
        const auto image = renderComponent (slider);

        const auto accent = c.magenta ? RackColours::magenta : RackColours::cyan;
        const auto other = c.magenta ? RackColours::cyan : RackColours::magenta;
        int accentPixels = 0, otherPixels = 0, boxTextPixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                accentPixels += p == accent ? 1 : 0;
                otherPixels += p == other ? 1 : 0;
                // For a 258-high slider the value box starts at row 234 (see the layout test
                // below), so accent pixels there are the value text.
                boxTextPixels += (y >= 234 && p == accent) ? 1 : 0;
            }
        EXPECT_GT (accentPixels, 20) << c.name << ": the cap line and the value text";
        EXPECT_GT (boxTextPixels, 0) << c.name << ": the value box text";
        // Not one pixel of the other accent may appear anywhere.
        EXPECT_EQ (otherPixels, 0) << c.name;
    }
}

// Slider and value-box bounds of the editor's two fader sizes, as the faders in the window get them.
TEST_F (EditorFixture, FaderLayoutLeavesTheNameStripAndInsetsTheValueBox)
{
    // sliderBounds leave a 26-high name strip on top and 30 below, so the slider height minus 56.
    // For the 258-high upper fader that is 202. The box sits 2 in from each side and 2 above the
    // bottom: y = 258 - 24 = 234, width 98 - 4 = 94. The 232-high lower fader gives 176 and a box
    // at y = 208, 67 wide.
    const struct
    {
        int k;
        juce::Rectangle<int> sliderBounds, box;
    } cases[] = {{0, {0, 26, 98, 202}, {2, 234, 94, 22}}, {13, {0, 26, 71, 176}, {2, 208, 67, 22}}};

    for (const auto& c : cases)
    {
        auto& slider = EditorAccess::sliderCell (*editor, c.k).slider;
        const auto layout = EditorAccess::lookAndFeel (*editor).getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, c.sliderBounds);
        EXPECT_EQ (layout.textBoxBounds, c.box);
        // The slider's only child is its value box.
        ASSERT_EQ (slider.getNumChildComponents(), 1);
        EXPECT_EQ (slider.getChildComponent (0)->getBounds(), c.box) << "the value box sits where the layout says";
    }

    // A slider too small for the name strip and the box gets empty, not negative, bounds.
    juce::Slider tiny;
    tiny.setSize (3, 40);
    const auto layout = EditorAccess::lookAndFeel (*editor).getSliderLayout (tiny);
    // 40 - 56 is negative, so the height clamps to 0. The box keeps y = 40 - 24 = 16, and its
    // width 3 - 4 clamps to 0.
    EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (0, 26, 3, 0));
    EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (2, 16, 0, 22));
}

// The value box: dark body, accent outline at alpha 0x47, accent text in the mono face.
TEST_F (EditorFixture, ValueBoxIsDarkWithAFaintAccentOutline)
{
    // Fader 0 is CUTOFF L with the cyan accent; fader 2 is CUTOFF R with magenta.
    for (const int k : {0, 2})
    {
        auto* box = EditorAccess::sliderCell (*editor, k).slider.getChildComponent (0);
        ASSERT_NE (box, nullptr);
        const auto image = renderComponent (*box);
        const auto accent = k == 2 ? RackColours::magenta : RackColours::cyan;
        const auto body = juce::Colour (0xff070a11);

        // (3, 11) is inside the box and left of the centred text, so it reads the body.
        EXPECT_EQ (hex (image.getPixelAt (3, 11)), hex (body)) << k;
        // The expected outline is the accent at alpha 0x47 composited over the body; each channel
        // may differ by 2 for rounding in the blend.
        const auto outline = body.overlaidWith (accent.withAlpha ((juce::uint8) 0x47));
        const auto top = image.getPixelAt (box->getWidth() / 2, 0);
        EXPECT_NEAR (top.getRed(), outline.getRed(), 2) << k;
        EXPECT_NEAR (top.getGreen(), outline.getGreen(), 2) << k;
        EXPECT_NEAR (top.getBlue(), outline.getBlue(), 2) << k;
    }
}

// Typing into a value box opens a text editor over it in the rack's text-editor colours: an opaque dark
// ground that hides the value drawn beneath, cyan text and outline.
TEST_F (EditorFixture, TypedEntryCoversTheValueBoxInTheRackColours)
{
    // The value box is a Label. The next lines require showEditor to have opened its TextEditor by
    // the time it returns.
    auto* box = dynamic_cast<juce::Label*> (EditorAccess::sliderCell (*editor, 0).slider.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    box->showEditor();
    auto* entry = box->getCurrentTextEditor();
    ASSERT_NE (entry, nullptr);

    const struct
    {
        int id;
        std::uint32_t colour;
    } cases[] = {
        {juce::TextEditor::backgroundColourId, 0xff090d16},
        {juce::TextEditor::textColourId, 0xff47e5ff},
        {juce::TextEditor::outlineColourId, 0x7347e5ff},
    };
    // The entry's own colour lookup must give these rack values.
    for (const auto& c : cases)
        EXPECT_EQ (hex (entry->findColour (c.id)), hex (juce::Colour (c.colour))) << std::hex << c.id;

    // Left of the text, inside the outline: the editor's ground, not the box's own.
    EXPECT_EQ (hex (renderComponent (*box).getPixelAt (3, 11)), hex (juce::Colour (0xff090d16)));
}

TEST_F (RackLook, ProgramBoxIsDarkWithACyanArrow)
{
    // 396 x 28, the size of the editor's program box. The arrow is at x = 381, 15 from the right,
    // on the middle row 14; six rows higher, and at mid-box, there is only background.
    auto& box = make<juce::ComboBox> (396, 28);
    const auto image = renderComponent (box);
    EXPECT_EQ (hex (image.getPixelAt (396 - 15, 14)), hex (RackColours::cyan)) << "arrow, 15 from the right edge";
    EXPECT_EQ (hex (image.getPixelAt (396 - 15, 8)), hex (juce::Colour (0xff080c14))) << "above the arrow";
    EXPECT_EQ (hex (image.getPixelAt (200, 14)), hex (juce::Colour (0xff080c14)));
    EXPECT_EQ (lookAndFeel.getComboBoxFont (box).getHeight(), 12.0f);
    // The popup font is the mono face at 13, one larger than the box text at 12.
    EXPECT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 13.0f);
    EXPECT_EQ (lookAndFeel.getPopupMenuFont().getTypefaceName(), makeMonoFont (13.0f).getTypefaceName());
}

// The same colour table, read straight from a standalone look-and-feel with no component. Its
// text-editor entries match those the typed-entry test finds on a live entry.
TEST (RackLookColours, PopupSelectorAndTypedEntryColours)
{
    RackLookAndFeel lookAndFeel;
    const struct
    {
        int id;
        std::uint32_t colour;
    } cases[] = {
        {juce::PopupMenu::backgroundColourId, 0xff0b101b},
        {juce::PopupMenu::textColourId, 0xff47e5ff},
        {juce::PopupMenu::highlightedBackgroundColourId, 0x4047e5ff},
        {juce::PopupMenu::highlightedTextColourId, 0xffffffff},
        {juce::ComboBox::textColourId, 0xff47e5ff},
        {juce::TextEditor::backgroundColourId, 0xff090d16},
        {juce::TextEditor::textColourId, 0xff47e5ff},
        {juce::TextEditor::outlineColourId, 0x7347e5ff},
    };
    for (const auto& c : cases)
        EXPECT_EQ (hex (lookAndFeel.findColour (c.id)), hex (juce::Colour (c.colour))) << std::hex << c.id;
}
} // namespace
