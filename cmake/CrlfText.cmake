# Copies a text file with CRLF line ends: cmake -DIN=README.md -DOUT=README.txt -P CrlfText.cmake
# With -DFIRST_LINE=TEXT, TEXT and an empty line come before the file's text.
file(READ ${IN} text)
if(DEFINED FIRST_LINE)
  set(text "${FIRST_LINE}\n\n${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
