// The fake service of the service-client tests, built into this binary as well.
#include "../service/fake_service.cpp"
