#include "EditorTestHelpers.h"

namespace
{
using Bounds = juce::Rectangle<int>;

TEST_F (EditorFixture, EditorIsTheRackWindowAtItsInitialSize)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1091);
    EXPECT_EQ (editor->getHeight(), 651);
    EXPECT_EQ (EditorAccess::canvas (*editor).getBounds(), Bounds (0, 0, 1240, 740));
    EXPECT_EQ (EditorAccess::rackPanel (*editor).getBounds(), Bounds (0, 0, 1240, 740));
}
} // namespace
