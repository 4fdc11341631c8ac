# Copies a text file with CRLF line ends: cmake -DIN=README.md -DOUT=README.txt -P CrlfText.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
