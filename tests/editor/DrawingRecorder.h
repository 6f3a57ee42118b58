#pragma once

// A graphics context that draws nothing and logs what a paint routine asks for: every filled rectangle,
// every filled path (strokes arrive as their filled outlines) and every glyph, each with the fill it was
// drawn with, in the component's own coordinates. Text is matched back to strings by laying the expected
// string out in the recorded font and comparing glyphs and spacing.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

struct DrawOp
{
    enum class Kind
    {
        rect,
        path,
        glyph
    };

    Kind kind;
    juce::Rectangle<float> bounds; // rectangle, path bounds, or the glyph's origin as an empty rectangle
    juce::FillType fill;
    juce::Path path; // filled outline, for paths
    int glyph = 0;   // for glyphs
    juce::Font font; // for glyphs

    bool isSolid (juce::Colour colour) const { return fill.isColour() && fill.colour == colour; }
};

// One drawText call as it reached the context: its glyphs in order, the font and fill they were drawn with.
struct DrawnText
{
    std::vector<const DrawOp*> glyphs;
    juce::Colour colour;
    float left = 0.0f;     // where the line of text starts (its first glyph's arrangement origin)
    float baseline = 0.0f; // the glyphs' common y
    float width = 0.0f;    // the advance width of the whole string in its font
};

class DrawingRecorder : public juce::LowLevelGraphicsContext
{
public:
    std::vector<DrawOp> ops;

    bool isVectorDevice() const override { return false; }

    void setOrigin (juce::Point<int> o) override
    {
        state().transform = juce::AffineTransform::translation (o.toFloat()).followedBy (state().transform);
    }
    void addTransform (const juce::AffineTransform& t) override
    {
        state().transform = t.followedBy (state().transform);
    }
    float getPhysicalPixelScaleFactor() override { return std::sqrt (std::abs (state().transform.getDeterminant())); }

    bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override { return {-100000, -100000, 200000, 200000}; }
    bool isClipEmpty() const override { return false; }

    void saveState() override { stack.push_back (stack.back()); }
    void restoreState() override
    {
        if (stack.size() > 1)
            stack.pop_back();
    }
    void beginTransparencyLayer (float) override { saveState(); }
    void endTransparencyLayer() override { restoreState(); }

    void setFill (const juce::FillType& f) override { state().fill = f; }
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}

    void fillRect (const juce::Rectangle<int>& r, bool) override { fillRect (r.toFloat()); }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        ops.push_back ({DrawOp::Kind::rect, r.transformedBy (state().transform), state().fill, {}, 0, {}});
    }
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        for (const auto& r : list)
            fillRect (r);
    }
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        juce::Path outline (p);
        outline.applyTransform (t.followedBy (state().transform));
        ops.push_back ({DrawOp::Kind::path, outline.getBounds(), state().fill, outline, 0, {}});
    }
    void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine (const juce::Line<float>& line) override
    {
        juce::Path p;
        p.addLineSegment (line, 1.0f);
        fillPath (p, {});
    }

    void setFont (const juce::Font& f) override { state().font = f; }
    const juce::Font& getFont() override { return state().font; }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        auto origin = juce::Point<float>().transformedBy (t.followedBy (state().transform));
        ops.push_back ({DrawOp::Kind::glyph, {origin.x, origin.y, 0.0f, 0.0f}, state().fill, {}, glyph, state().font});
    }

    // Operations of one kind filled with one solid colour, in drawing order.
    std::vector<const DrawOp*> solid (DrawOp::Kind kind, juce::Colour colour) const
    {
        std::vector<const DrawOp*> found;
        for (const auto& op : ops)
            if (op.kind == kind && op.isSolid (colour))
                found.push_back (&op);
        return found;
    }

    // The drawn text that reads exactly `text` (same glyphs, same spacing, no ellipsis), if any.
    std::optional<DrawnText> findText (const juce::String& text) const
    {
        for (size_t start = 0; start < ops.size(); ++start)
        {
            const auto& first = ops[start];
            if (first.kind != DrawOp::Kind::glyph || !first.fill.isColour())
                continue;

            // One arranged glyph per character, in the order of the font's glyph numbers.
            juce::GlyphArrangement expected;
            expected.addLineOfText (first.font, text, 0.0f, 0.0f);
            juce::Array<int> glyphNumbers;
            juce::Array<float> offsets;
            first.font.getGlyphPositions (text, glyphNumbers, offsets);
            std::vector<std::pair<int, const juce::PositionedGlyph*>> visible;
            for (int k = 0; k < expected.getNumGlyphs() && k < glyphNumbers.size(); ++k)
                if (!expected.getGlyph (k).isWhitespace())
                    visible.emplace_back (glyphNumbers[k], &expected.getGlyph (k));
            if (visible.empty() || start + visible.size() > ops.size())
                continue;

            DrawnText drawn;
            drawn.left = first.bounds.getX() - visible.front().second->getLeft();
            drawn.baseline = first.bounds.getY();
            for (size_t k = 0; k < visible.size(); ++k)
            {
                const auto& op = ops[start + k];
                if (op.kind != DrawOp::Kind::glyph || op.font != first.font || op.glyph != visible[k].first ||
                    std::abs (op.bounds.getX() - (drawn.left + visible[k].second->getLeft())) > 0.05f ||
                    std::abs (op.bounds.getY() - drawn.baseline) > 0.05f)
                    break;
                drawn.glyphs.push_back (&op);
            }
            if (drawn.glyphs.size() != visible.size())
                continue;

            drawn.colour = first.fill.colour;
            drawn.width = first.font.getStringWidthFloat (text);
            return drawn;
        }
        return std::nullopt;
    }

    bool hasText (const juce::String& text) const { return findText (text).has_value(); }

    // Whether `text` was drawn in full, in `colour`, where juce::Graphics::drawText puts it in `box` with
    // `justification`.
    ::testing::AssertionResult drewText (const juce::String& text, juce::Rectangle<float> box,
                                         juce::Justification justification, juce::Colour colour) const
    {
        const auto drawn = findText (text);
        if (!drawn)
            return ::testing::AssertionFailure() << "\"" << text << "\" not drawn in full";

        juce::GlyphArrangement expected;
        const auto& font = drawn->glyphs.front()->font;
        expected.addCurtailedLineOfText (font, text, 0.0f, 0.0f, box.getWidth(), true);
        expected.justifyGlyphs (0, expected.getNumGlyphs(), box.getX(), box.getY(), box.getWidth(), box.getHeight(),
                                justification);
        for (const auto& glyph : expected)
            if (!glyph.isWhitespace())
            {
                const auto at = drawn->glyphs.front()->bounds.getPosition();
                if (at.getDistanceFrom ({glyph.getLeft(), glyph.getBaselineY()}) > 0.05f)
                    return ::testing::AssertionFailure()
                           << "\"" << text << "\" starts at " << at.toString() << ", not at " << glyph.getLeft() << ", "
                           << glyph.getBaselineY();
                break;
            }
        if (drawn->colour != colour)
            return ::testing::AssertionFailure() << "\"" << text << "\" drawn in " << drawn->colour.toString();
        return ::testing::AssertionSuccess();
    }

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::FillType fill;
        juce::Font font;
    };

    std::vector<State> stack{State{}};

    State& state() { return stack.back(); }
    const State& state() const { return stack.back(); }
};

// Paints one component (its own paint routine only, not its children) into a fresh recorder.
inline DrawingRecorder recordPaint (juce::Component& component)
{
    DrawingRecorder recorder;
    juce::Graphics g (recorder);
    component.paint (g);
    return recorder;
}

// x of every 1-unit-wide vertical line filled in `colour`, in drawing order (the CRT grid's columns).
inline std::vector<float> columnsOf (const DrawingRecorder& recorder, juce::Colour colour)
{
    std::vector<float> columns;
    for (const auto* op : recorder.solid (DrawOp::Kind::rect, colour))
        if (op->bounds.getWidth() == 1.0f && op->bounds.getHeight() > 1.0f)
            columns.push_back (op->bounds.getX());
    return columns;
}

// The white core of the first glow stroked in `colour` (strokeGlow's opaque stroke comes right before it).
inline const DrawOp* glowCore (const DrawingRecorder& recorder, juce::Colour colour)
{
    for (size_t k = 0; k + 1 < recorder.ops.size(); ++k)
        if (recorder.ops[k].kind == DrawOp::Kind::path && recorder.ops[k].isSolid (colour))
            return &recorder.ops[k + 1];
    return nullptr;
}

// The first point of a filled outline: for a stroked open path, within half the stroke width of the path's start.
inline juce::Point<float> firstPointOf (const juce::Path& outline)
{
    juce::Path::Iterator it (outline);
    if (it.next())
        return {it.x1, it.y1};
    return {};
}
