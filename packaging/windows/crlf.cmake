# Writes the text file IN to OUT with CR LF line ends: every line feed gets the carriage return
# before it (one that has it already keeps just the one).
#   cmake -DIN=NEWS -DOUT=build/windows/windows-documents/NEWS -P packaging/windows/crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
