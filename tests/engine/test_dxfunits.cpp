// SPDX-License-Identifier: MIT
// Putting Inkscape's DXF in millimetres: which group codes are coordinates and scaled, what stays
// as it is (knots, counts, flags, other sections), $INSUNITS set or added, line ends kept, and that
// what is not a whole DXF is refused. Real exports are read back by ezdxf in inkscape_dxf_test.cpp.
#include "dxfunits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string dxf(const std::string& header, const std::string& entities, const std::string& end = "\n")
{
    std::string text = "  0\nSECTION\n  2\nHEADER\n" + header + "  0\nENDSEC\n"
                       "  0\nSECTION\n  2\nTABLES\n 10\n210.0\n  0\nENDSEC\n"
                       "  0\nSECTION\n  2\nENTITIES\n" + entities + "  0\nENDSEC\n  0\nEOF\n";
    if (end != "\n") {
        std::string converted;
        for (char c : text)
            converted += c == '\n' ? end : std::string(1, c);
        text = converted;
    }
    return text;
}

const std::string spline = "  0\nSPLINE\n  8\n0\n 70\n8\n 71\n3\n 72\n8\n 40\n0.0\n 40\n1.0\n"
                           " 10\n96.0\n 20\n-48.0\n 30\n0.0\n 11\n1e2\n 21\n7\n";

TEST(DxfInMillimetres, CoordinatesAreScaledAndNothingElse)
{
    const std::string in = dxf("  9\n$ACADVER\n  1\nAC1014\n  9\n$INSUNITS\n 70\n     0\n", spline);
    const std::optional<std::string> out = vopplet::dxf_in_millimetres(in, 0.5);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, dxf("  9\n$ACADVER\n  1\nAC1014\n  9\n$INSUNITS\n 70\n     4\n",
                        "  0\nSPLINE\n  8\n0\n 70\n8\n 71\n3\n 72\n8\n 40\n0.0\n 40\n1.0\n"
                        " 10\n48.0\n 20\n-24.0\n 30\n0.0\n 11\n50.0\n 21\n3.5\n"));
}

TEST(DxfInMillimetres, AHeaderWithoutUnitsGetsThemAndLineEndsStay)
{
    const std::string in = dxf("  9\n$ACADVER\n  1\nAC1014\n", " 0\nLINE\n 10\n1\n 20\n2\n 11\n3\n 21\n4\n", "\r\n");
    const std::optional<std::string> out = vopplet::dxf_in_millimetres(in, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, dxf("  9\n$ACADVER\n  1\nAC1014\n  9\n$INSUNITS\n 70\n     4\n",
                        " 0\nLINE\n 10\n2.0\n 20\n4.0\n 11\n6.0\n 21\n8.0\n", "\r\n"));
}

TEST(DxfInMillimetres, WhatIsNoWholeDxfIsRefused)
{
    const std::string whole = dxf("", spline);
    for (const std::string& bad : {std::string(), std::string("stand-in dxf\n%%EOF\n"),
                                   whole.substr(0, whole.size() / 2),   // cut short
                                   dxf("", " 10\nnot a number\n"),      // a coordinate that is none
                                   dxf("", "x\nLINE\n")}) {              // a group code that is none
        EXPECT_FALSE(vopplet::dxf_in_millimetres(bad, 1)) << bad;
    }
    EXPECT_TRUE(vopplet::is_whole_dxf(whole + "\n\n"));
    EXPECT_FALSE(vopplet::is_whole_dxf(whole.substr(0, whole.size() - 4)));
}

}  // namespace
