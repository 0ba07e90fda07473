/*
 * Fills the colour table of an ImNodesStyle with one of two presets. Both functions write straight
 * into the caller's Colors array by ImNodesCol_ index and keep no state of their own. The dark
 * preset is the base: the light one runs it first and then replaces part of the table, so a change
 * to a dark colour can also show in the light preset. IM_COL32 takes red, green, blue and alpha
 * from 0 to 255.
 */
#include "libs/imnodes/imnodes.h"

namespace ImNodes
{
    // dest is written through without a check, so it must point to a live style. Earlier values of
    // these entries are lost.
    void StyleColorsDark(ImNodesStyle *dest)
    {
        unsigned int *c = dest->Colors;
        c[ImNodesCol_NodeBackground] = IM_COL32(50, 50, 50, 255);
        c[ImNodesCol_NodeBackgroundHovered] = IM_COL32(75, 75, 75, 255);
        c[ImNodesCol_NodeBackgroundSelected] = IM_COL32(75, 75, 75, 255);
        c[ImNodesCol_NodeOutline] = IM_COL32(100, 100, 100, 255);
        c[ImNodesCol_TitleBar] = IM_COL32(41, 74, 122, 255);
        c[ImNodesCol_TitleBarHovered] = IM_COL32(66, 150, 250, 255);
        c[ImNodesCol_TitleBarSelected] = IM_COL32(66, 150, 250, 255);
        c[ImNodesCol_Link] = IM_COL32(61, 133, 224, 200);
        c[ImNodesCol_LinkHovered] = IM_COL32(66, 150, 250, 255);
        c[ImNodesCol_LinkSelected] = IM_COL32(66, 150, 250, 255);
        c[ImNodesCol_Pin] = IM_COL32(53, 150, 250, 180);
        c[ImNodesCol_PinHovered] = IM_COL32(53, 150, 250, 255);
        c[ImNodesCol_BoxSelector] = IM_COL32(61, 133, 224, 30);
        c[ImNodesCol_BoxSelectorOutline] = IM_COL32(61, 133, 224, 150);
        c[ImNodesCol_GridBackground] = IM_COL32(40, 40, 50, 200);
        c[ImNodesCol_GridLine] = IM_COL32(200, 200, 200, 40);
        c[ImNodesCol_GridLinePrimary] = IM_COL32(240, 240, 240, 60);
        c[ImNodesCol_MiniMapBackground] = IM_COL32(25, 25, 25, 150);
        c[ImNodesCol_MiniMapBackgroundHovered] = IM_COL32(25, 25, 25, 200);
        c[ImNodesCol_MiniMapOutline] = IM_COL32(150, 150, 150, 100);
        c[ImNodesCol_MiniMapOutlineHovered] = IM_COL32(150, 150, 150, 200);
        c[ImNodesCol_MiniMapNodeBackground] = IM_COL32(200, 200, 200, 100);
        c[ImNodesCol_MiniMapNodeBackgroundHovered] = IM_COL32(200, 200, 200, 255);
        c[ImNodesCol_MiniMapNodeBackgroundSelected] = IM_COL32(200, 200, 200, 255);
        c[ImNodesCol_MiniMapNodeOutline] = IM_COL32(200, 200, 200, 100);
        c[ImNodesCol_MiniMapLink] = IM_COL32(61, 133, 224, 200);
        c[ImNodesCol_MiniMapLinkSelected] = IM_COL32(66, 150, 250, 255);
        c[ImNodesCol_MiniMapCanvas] = IM_COL32(200, 200, 200, 10);
        c[ImNodesCol_MiniMapCanvasOutline] = IM_COL32(200, 200, 200, 200);
    }

    void StyleColorsLight(ImNodesStyle *dest)
    {
        // This must come first: run later, it would overwrite the light colours below. Links,
        // pins, the box selector and the minimap are not set again here and keep their dark preset
        // values.
        StyleColorsDark(dest);
        unsigned int *c = dest->Colors;
        c[ImNodesCol_NodeBackground] = IM_COL32(240, 240, 240, 255);
        // Same grey as the resting node, so in this preset hover and selection show in the title
        // bar, which goes from 248 to 209.
        c[ImNodesCol_NodeBackgroundHovered] = IM_COL32(240, 240, 240, 255);
        c[ImNodesCol_NodeBackgroundSelected] = IM_COL32(240, 240, 240, 255);
        c[ImNodesCol_NodeOutline] = IM_COL32(100, 100, 100, 255);
        c[ImNodesCol_TitleBar] = IM_COL32(248, 248, 248, 255);
        c[ImNodesCol_TitleBarHovered] = IM_COL32(209, 209, 209, 255);
        c[ImNodesCol_TitleBarSelected] = IM_COL32(209, 209, 209, 255);
        c[ImNodesCol_GridBackground] = IM_COL32(225, 225, 225, 255);
        c[ImNodesCol_GridLine] = IM_COL32(180, 180, 180, 100);
        c[ImNodesCol_GridLinePrimary] = IM_COL32(120, 120, 120, 100);
    }
} // namespace ImNodes
