// What GNU readline reads as its inputrc wherever it stands as the line editor's reference.
#pragma once

// Our own inputrc: the key lines of the system's /etc/inputrc (Debian 12), Home and End of other
// terminals, and settings that keep the reference independent of timing and of the host.
inline constexpr const char* reference_inputrc = R"(set editing-mode emacs
set enable-bracketed-paste on
set bind-tty-special-chars off
set input-meta on
set output-meta on
set convert-meta off
set keyseq-timeout 3000
set bell-style none
set horizontal-scroll-mode on
"\e[1~": beginning-of-line
"\e[4~": end-of-line
"\e[3~": delete-char
"\e[2~": quoted-insert
"\e[1;5C": forward-word
"\e[1;5D": backward-word
"\e[5C": forward-word
"\e[5D": backward-word
"\e\e[C": forward-word
"\e\e[D": backward-word
"\e[7~": beginning-of-line
"\e[8~": end-of-line
)";
