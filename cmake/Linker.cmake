# mold links the suite's large test programs several times faster than the
# system linker; the build works without it.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=mold" VELOR_HAVE_MOLD)
if(VELOR_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
