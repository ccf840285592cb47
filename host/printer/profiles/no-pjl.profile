# A PostScript printer without PJL: the card must not switch languages with PJL.
manufacturer = ZK
model = PostScript Engine 2
languages = POSTSCRIPT
identify-version = 0x10b
display-columns = 20
display-lines = 4
peripheral-name = PS Engine
menu-types = 3
