// The one source of tamzo_test_pch, the target that builds the precompiled
// header which every test executable reuses; it defines nothing.
