/*
 * Declares the function that adds the test-control routes to a Service.
 */
#pragma once

namespace kservice {

class Service;

void addControlRouteTable(Service &service);

} // namespace kservice
