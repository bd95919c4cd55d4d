/* Sends the first datagram of a QUIC client connection (its Initial packet,
 * with the ClientHello naming SERVER_NAME) from ngtcp2 with GnuTLS to
 * 127.0.0.1:PORT, then ends. Used only to make the flow source's fixtures.
 *
 *   quic_initial PORT SERVER_NAME
 */
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* The one connection of the program, set by ngtcp2_conn_client_new() in main. GnuTLS's handshake
   hooks find it from the session through the session pointer, the conn ref and get_conn, so a
   plain static is enough here. */
static ngtcp2_conn *conn;

static ngtcp2_conn *get_conn(ngtcp2_crypto_conn_ref *ref) {
  (void)ref;
  return conn;
}

/* Nanoseconds on the monotonic clock: 2 s and 5 ns give 2000000005. The connection's start and its
   packet writes must take their times from this same clock. */
static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * NGTCP2_SECONDS + (uint64_t)ts.tv_nsec;
}

static void rand_cb(uint8_t *dest, size_t len, const ngtcp2_rand_ctx *ctx) {
  (void)ctx;
  gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

/* Fills in both the new ID and its reset token. The length has to be stored in `cid` as well, and
   0 reports success to ngtcp2. */
static int new_cid_cb(ngtcp2_conn *c, ngtcp2_cid *cid, uint8_t *token, size_t cidlen, void *user) {
  (void)c;
  (void)user;
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen);
  cid->datalen = cidlen;
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const int port = atoi(argv[1]);
  const char *name = argv[2];

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in remote = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  /* On a datagram socket this sends nothing: it fixes the peer, so send() needs no address, and
     binds a local address for getsockname() to read into the path. */
  if (connect(fd, (struct sockaddr *)&remote, sizeof remote) != 0) return 1;
  struct sockaddr_in local;
  socklen_t locallen = sizeof local;
  getsockname(fd, (struct sockaddr *)&local, &locallen);

  gnutls_certificate_credentials_t cred;
  gnutls_certificate_allocate_credentials(&cred);
  gnutls_session_t session;
  /* QUIC carries no EndOfEarlyData message, hence the last flag. */
  gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  /* QUIC requires TLS 1.3, so every other version is taken out. */
  gnutls_priority_set_direct(session,
                             "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                             "+CHACHA20-POLY1305:+AES-128-CCM",
                             NULL);
  if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) return 1;
  /* The session keeps a pointer to this, so it must live as long as the session does. */
  ngtcp2_crypto_conn_ref ref = {get_conn, NULL};
  gnutls_session_set_ptr(session, &ref);
  gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred);
  gnutls_datum_t alpn = {(unsigned char *)"h3", 2};
  gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  /* Must be set before the first packet is written, as that is when the ClientHello is made. */
  gnutls_server_name_set(session, GNUTLS_NAME_DNS, name, strlen(name));

  ngtcp2_callbacks callbacks = {
      .client_initial = ngtcp2_crypto_client_initial_cb,
      .recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb,
      .encrypt = ngtcp2_crypto_encrypt_cb,
      .decrypt = ngtcp2_crypto_decrypt_cb,
      .hp_mask = ngtcp2_crypto_hp_mask_cb,
      .recv_retry = ngtcp2_crypto_recv_retry_cb,
      .rand = rand_cb,
      .get_new_connection_id = new_cid_cb,
      .update_key = ngtcp2_crypto_update_key_cb,
      .delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb,
      .delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb,
      .get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb,
      .version_negotiation = ngtcp2_crypto_version_negotiation_cb,
  };
  ngtcp2_cid dcid, scid;
  /* A client's first destination ID is random and at least 8 bytes long; version 1 allows up to
     20. */
  dcid.datalen = 18;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  scid.datalen = 16;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  /* HTTP/3 needs three from the peer: control, QPACK encoder and QPACK decoder. */
  params.initial_max_streams_uni = 3;
  params.initial_max_stream_data_bidi_local = 128 * 1024;
  params.initial_max_data = 1024 * 1024;
  ngtcp2_path path = {
      {(struct sockaddr *)&local, locallen},
      {(struct sockaddr *)&remote, sizeof remote},
      NULL,
  };
  int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                                  NULL, NULL);
  if (rv != 0) {
    fprintf(stderr, "ngtcp2_conn_client_new: %s\n", ngtcp2_strerror(rv));
    return 1;
  }
  /* Needed before the first write, whose client_initial callback drives the handshake through this
     session. */
  ngtcp2_conn_set_tls_native_handle(conn, session);

  uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  /* Runs the handshake's first step and packs the ClientHello into `buf`. Zero means no packet was
     produced and a negative value is an error, so both end the program. */
  ngtcp2_ssize n = ngtcp2_conn_write_pkt(conn, &ps.path, &pi, buf, sizeof buf, now_ns());
  if (n <= 0) {
    fprintf(stderr, "ngtcp2_conn_write_pkt: %s\n", ngtcp2_strerror((int)n));
    return 1;
  }
  if (send(fd, buf, (size_t)n, 0) != n) return 1;
  /* Released in order of use: the connection refers to the session, and the session to the
     credentials. */
  ngtcp2_conn_del(conn);
  gnutls_deinit(session);
  gnutls_certificate_free_credentials(cred);
  close(fd);
  return 0;
}
