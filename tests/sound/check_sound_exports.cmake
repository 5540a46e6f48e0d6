# Checks the dynamic interface of the built companion library: it defines only
# names beginning with "tsnd", and every function its header declares.
# cmake -DLIBRARY= -DHEADER= -DNM= -P check_sound_exports.cmake
cmake_policy(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../exports_common.cmake)

set(problems)
check_exported_names(${LIBRARY} "^tsnd" TSND_API ${HEADER})
report_problems(${LIBRARY} "${declared_count} declared names exported, all tsnd ones")
