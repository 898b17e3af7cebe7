# The class identifiers of the lspx classes, the one place they are written: the
# contract's constants (src/component/lspx_ids.cc), the class registry files and the
# Wine runner all take them from here.
set(LSPX_DATABASE_TRANSFER_CLSID "{6B1F2C41-7D3A-4E59-A2C8-19E07B5D3F64}")
set(LSPX_PRODUCT_INFO_CLSID "{C3850E7B-4B16-4F2D-9E07-5A8D21F6B039}")
