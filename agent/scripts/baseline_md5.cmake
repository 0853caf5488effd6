# Writes the reference md5 sum of the baseline script: one line, the 32 hex digits.
# usage: cmake -DSCRIPT=check_server_palde.sh -DOUT=baseline_md5.txt -P baseline_md5.cmake
file(MD5 "${SCRIPT}" sum)
file(WRITE "${OUT}" "${sum}\n")
