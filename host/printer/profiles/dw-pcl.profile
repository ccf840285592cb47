# A host-based printer whose PCL is the DW-PCL dialect (not PCL to the card).
manufacturer = ZK
model = DeskWriter 600
languages = PJL,DW-PCL
identify-version = 0x105
peripheral-name = DeskWriter
menu-types = 2
accept-config-page = no
