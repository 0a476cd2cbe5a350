# The cheap key derivation (CheapDerivation.cpp) and the link option that
# routes the engine's derivation through it, as one target: the fuzz targets,
# their seed generator and the benchmark's cheap probe link it, so the
# wrapped function is named here alone. An object library, not a static
# one: its object is always linked, so every call that --wrap redirects
# finds the wrapper.
add_library(murvane_cheap_derivation OBJECT ${CMAKE_CURRENT_LIST_DIR}/CheapDerivation.cpp)
target_include_directories(murvane_cheap_derivation PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(murvane_cheap_derivation PUBLIC murvane_engine)
target_link_options(murvane_cheap_derivation INTERFACE -Wl,--wrap=crypto_pwhash)
