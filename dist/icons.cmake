# SPDX-License-Identifier: MIT
# The hicolor sizes the icon is rendered at; dist/CMakeLists.txt and check-icon-sizes.cmake share it.
set(VOPPLET_ICON_SIZES 16 24 32 48 64 128 256)
