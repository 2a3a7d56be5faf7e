# find_package(corvenna) gives the imported target corvenna::corvenna: the
# shared library libcorvenna.so.22 and the directory that holds corvenna.h.
include(${CMAKE_CURRENT_LIST_DIR}/corvenna-targets.cmake)
