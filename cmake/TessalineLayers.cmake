# The order of the subsystems, from the bottom up: each folder of src/ may include and link only
# itself and those before it. The library targets (TessalineTargets.cmake) and the include check
# (TessalineLayerCheck.cmake, the test source.layer_order) both read it from here.
set(TESSALINE_LAYERS lib platform rules adblock injection columns media posts update commands app)
# The GTK layer sits above them all, yet knows only these (and itself).
set(TESSALINE_GTK_LAYER_SEES lib platform app)
