# mold links the suite's large test programs several times faster than the
# system linker; the build works without it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=mold" VELOR_HAVE_MOLD)
if(VELOR_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# A program records only the libraries it calls: the shared libraries of
# the targets it links bring their own dependencies with them, and each
# library a program records but never calls is loaded and relocated at
# every start.
add_link_options(LINKER:--as-needed)
