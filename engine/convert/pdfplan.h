// SPDX-License-Identifier: MIT
// The plan of a composed PDF page: the drawing's elements in paint order, each either drawn as
// vectors or, where it has an effect (or is the group an effect's opacity, mask or blending needs
// whole), alone into an image. The plan reads the drawing's own tree, so that what librsvg would
// give an element is seen where its attributes say it; what they cannot show refuses the plan.
#pragma once

#include <cairo.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vopplet::pdfcompose {

inline constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";

// An attribute without a namespace (or, for href, in XLink's too).
std::optional<std::string> attribute(const xmlNode* node, std::string_view name);

// A property as the element sets it: its style attribute over its presentation attribute.
std::optional<std::string> property(const xmlNode* node, std::string_view name);

// The id in "url(#id)" or "url('#id')", or none.
std::optional<std::string> url_target(std::string_view value);

// A number, or a percentage as a fraction; none when it is neither.
std::optional<double> fraction(std::string_view text);

// A part of the page in paint order: an element drawn as vectors or alone into an image.
struct Unit {
    xmlNode* element = nullptr;
    bool image = false;
    cairo_operator_t blend = CAIRO_OPERATOR_OVER;
    // For an image: the filtered elements inside, with their filter region's margin as a fraction
    // of their extent; none where the margin is not known, and then the page is the image's extent.
    std::vector<std::pair<xmlNode*, std::optional<double>>> filtered;
    // Whether a filter inside reads what was drawn before it (BackgroundImage, BackgroundAlpha):
    // then its image is drawn over what lies behind it.
    bool reads_backdrop = false;
    std::string id;
    // How the log names it: by the drawing's own id, else by its name and line; set for images.
    std::string described;
};

// The units of the page, with an id on every element they name (added in the tree where the
// element has none, never one the drawing has); none where the page cannot be composed: an
// effect on the root, a style sheet that could give effects, included files, entities, or no
// effect at all.
std::optional<std::vector<Unit>> plan_page(xmlDoc* doc);

// Takes filters, masks, group opacity, blending and isolation off every element, for measuring:
// librsvg measures an element by drawing it, effects and all, into scratch images of the page's
// size, while without them it follows the shapes alone; what a filter adds beyond its element is
// the filter region's margin, which the plan knows.
void take_off_effects(xmlDoc* doc);

}  // namespace vopplet::pdfcompose
