// The fixed places of the queue filter: its configuration, the scanner's
// socket, its files in /var/tmp and qmail's own queue program; and how long
// it waits for the scanner to take a connection and to answer.
//
//   HqQueuePlaces places;                      // the installed program's paths
//   places.scanner_socket = "/tmp/t/AvpCtl";   // a test points one elsewhere
//   HqMimeMessage message(copy, name, &conf, places);
//
// The program itself always uses the defaults; only tests change them.
#pragma once

#ifndef QUEUESCAN_SCAN_REPLY_MS
#define QUEUESCAN_SCAN_REPLY_MS 60000
#endif
#ifndef QUEUESCAN_SCAN_CONNECT_MS
#define QUEUESCAN_SCAN_CONNECT_MS QUEUESCAN_SCAN_REPLY_MS
#endif

struct HqQueuePlaces {
    const char *config_file = "/tmp/hqmail/hqmail.ini";
    const char *queue_program = "/var/qmail/bin/qmail-queue.orig";
    const char *scanner_socket = "/var/run/AvpCtl";
    const char *temp_template = "/var/tmp//mytmp-XXXXXX";
    const char *decoded_template = "/var/tmp//decoded-XXXXXX";
    const char *cookie_file = "/var/tmp//hqmail.cookie";
    const char *virus_log = "/var/tmp//virus_log.txt";
    // Pause after each failed try to reach the scanner.
    unsigned scan_retry_seconds = 5;
    // Longest wait for the scanner's whole reply to one request, long enough
    // for a real scan of a large attachment; a reply that has not come by
    // then counts as scanner trouble for that try. The program is built with
    // 60 s; a test build may set a shorter bound (QUEUESCAN_SCAN_REPLY_MS) so
    // that a scanner that never answers can be waited out in seconds.
    static constexpr int kScanReplyMs = QUEUESCAN_SCAN_REPLY_MS;
    int scan_reply_ms = kScanReplyMs;
    // Longest wait for the scanner to take the connection. A scanner whose
    // listen queue is full takes none until it accepts again; one that
    // accepts nothing for this long (the same 60 s) counts as scanner
    // trouble for that try, as one that is not there.
    static constexpr int kScanConnectMs = QUEUESCAN_SCAN_CONNECT_MS;
    int scan_connect_ms = kScanConnectMs;
};
