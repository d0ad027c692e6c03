/*
 * Stores the publisher's outcome; the virtual destructor lets owners delete derived contents.
 */
#include "managers/messagecontent.h"

MessageContent::MessageContent(const Error &outcome)
    : error(outcome)
{}

MessageContent::~MessageContent() = default;
