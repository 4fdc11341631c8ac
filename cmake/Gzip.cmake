# Compresses one file as Debian wants its documents: gzip -9n, without the
# file's name or a time stamp, so the same text always gives the same bytes.
#   cmake -DGZIP=/usr/bin/gzip -DIN=page.1 -DOUT=page.1.gz -P Gzip.cmake
execute_process(COMMAND ${GZIP} -9n INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
