# cmake -DFOLDER=<path> -P FreshFolder.cmake: an empty folder at <path>, whatever was there.
if(NOT FOLDER)
    message(FATAL_ERROR "FOLDER not set")
endif()
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
