// A Noise IK peer built on flynn/noise for interop tests and benchmarks of the end-to-end layer.
//
//	-listen                 responder on 127.0.0.1:0; prints "listening <addr>", serves -count
//	                        connections (0: until killed)
//	-dial <addr>            initiator: writes the magic, then the handshake
//	-bench-stream <n>       Go to Go over a socket pair: prints "stream <bytes> <ns>"
//	-bench-handshakes <n>   Go to Go over loopback TCP: prints "handshakes <n> <ns>"
//
// After a handshake each side sends -bytes bytes of its pattern while it reads and checks the
// other side's; any failure is printed to stderr and the exit status is 1.
package main

import (
	"bufio"
	"bytes"
	"crypto/rand"
	"encoding/base64"
	"encoding/binary"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"os"
	"syscall"
	"time"

	"github.com/flynn/noise"
)

const (
	magic     = "HVE2E1\n"
	maxRecord = 65535
	maxChunk  = maxRecord - 16
)

var suite = noise.NewCipherSuite(noise.DH25519, noise.CipherChaChaPoly, noise.HashSHA256)

func prologue(hostID string) []byte {
	return append([]byte("harvelin-e2e-v1\x00"), hostID...)
}

func readRecord(r io.Reader) ([]byte, error) {
	var hdr [4]byte
	if _, err := io.ReadFull(r, hdr[:]); err != nil {
		return nil, err
	}
	n := binary.BigEndian.Uint32(hdr[:])
	if n == 0 || n > maxRecord {
		return nil, fmt.Errorf("e2e: bad record length %d", n)
	}
	p := make([]byte, n)
	_, err := io.ReadFull(r, p)
	return p, err
}

func writeRecord(w io.Writer, p []byte) error {
	buf := make([]byte, 4+len(p))
	binary.BigEndian.PutUint32(buf, uint32(len(p)))
	copy(buf[4:], p)
	_, err := w.Write(buf)
	return err
}

type conn struct {
	raw      net.Conn
	in       *bufio.Reader
	enc, dec *noise.CipherState
	rbuf     []byte
}

func (c *conn) Write(p []byte) (int, error) {
	done := 0
	for len(p) > 0 {
		n := len(p)
		if n > maxChunk {
			n = maxChunk
		}
		ct, err := c.enc.Encrypt(nil, nil, p[:n])
		if err != nil {
			return done, err
		}
		if err := writeRecord(c.raw, ct); err != nil {
			return done, err
		}
		done += n
		p = p[n:]
	}
	return done, nil
}

func (c *conn) Read(p []byte) (int, error) {
	for len(c.rbuf) == 0 {
		rec, err := readRecord(c.in)
		if err != nil {
			return 0, err
		}
		if c.rbuf, err = c.dec.Decrypt(rec[:0], nil, rec); err != nil {
			return 0, fmt.Errorf("e2e: decrypt: %w", err)
		}
	}
	n := copy(p, c.rbuf)
	c.rbuf = c.rbuf[n:]
	return n, nil
}

func serverConn(raw net.Conn, key noise.DHKey, hostID string) (*conn, error) {
	in := bufio.NewReader(raw)
	m := make([]byte, len(magic))
	if _, err := io.ReadFull(in, m); err != nil || string(m) != magic {
		return nil, fmt.Errorf("no magic: %q %v", m, err)
	}
	hs, err := noise.NewHandshakeState(noise.Config{CipherSuite: suite, Random: rand.Reader,
		Pattern: noise.HandshakeIK, Prologue: prologue(hostID), StaticKeypair: key})
	if err != nil {
		return nil, err
	}
	msg1, err := readRecord(in)
	if err != nil {
		return nil, fmt.Errorf("read msg1: %w", err)
	}
	if _, _, _, err := hs.ReadMessage(nil, msg1); err != nil {
		return nil, fmt.Errorf("process msg1: %w", err)
	}
	// The first cipher state carries initiator to responder.
	msg2, fromClient, toClient, err := hs.WriteMessage(nil, nil)
	if err != nil {
		return nil, err
	}
	if err := writeRecord(raw, msg2); err != nil {
		return nil, err
	}
	return &conn{raw: raw, in: in, enc: toClient, dec: fromClient}, nil
}

func clientConn(raw net.Conn, hostPub []byte, key noise.DHKey, hostID string) (*conn, error) {
	hs, err := noise.NewHandshakeState(noise.Config{CipherSuite: suite, Random: rand.Reader,
		Pattern: noise.HandshakeIK, Initiator: true, Prologue: prologue(hostID),
		StaticKeypair: key, PeerStatic: hostPub})
	if err != nil {
		return nil, err
	}
	if _, err := raw.Write([]byte(magic)); err != nil {
		return nil, err
	}
	msg1, _, _, err := hs.WriteMessage(nil, nil)
	if err != nil {
		return nil, err
	}
	if err := writeRecord(raw, msg1); err != nil {
		return nil, err
	}
	in := bufio.NewReader(raw)
	msg2, err := readRecord(in)
	if err != nil {
		return nil, fmt.Errorf("read msg2: %w", err)
	}
	_, toHost, fromHost, err := hs.ReadMessage(nil, msg2)
	if err != nil {
		return nil, fmt.Errorf("process msg2: %w", err)
	}
	return &conn{raw: raw, in: in, enc: toHost, dec: fromHost}, nil
}

// Byte i of a test stream, as the C++ tests make it.
func pattern(n int, seed int) []byte {
	p := make([]byte, n)
	for i := range p {
		p[i] = byte((i + seed) % 251)
	}
	return p
}

// Sends n bytes of sendSeed's pattern while reading n bytes that must be recvSeed's.
func exchange(c *conn, n, sendSeed, recvSeed int) error {
	sent := make(chan error, 1)
	go func() {
		_, err := c.Write(pattern(n, sendSeed))
		sent <- err
	}()
	got := make([]byte, n)
	if _, err := io.ReadFull(c, got); err != nil {
		return fmt.Errorf("read: %w", err)
	}
	if !bytes.Equal(got, pattern(n, recvSeed)) {
		return errors.New("received bytes differ from the pattern")
	}
	return <-sent
}

func mustKey(b64 string) []byte {
	k, err := base64.StdEncoding.DecodeString(b64)
	if err != nil || len(k) != 32 {
		fail(fmt.Errorf("bad key %q", b64))
	}
	return k
}

func keyPair(privB64 string) noise.DHKey {
	if privB64 == "" {
		k, err := suite.GenerateKeypair(rand.Reader)
		if err != nil {
			fail(err)
		}
		return k
	}
	k, err := noise.DH25519.GenerateKeypair(bytes.NewReader(mustKey(privB64)))
	if err != nil {
		fail(err)
	}
	return k
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "noise_peer:", err)
	os.Exit(1)
}

// Two connected stream sockets of this process.
func socketPair() (net.Conn, net.Conn) {
	fds, err := syscall.Socketpair(syscall.AF_UNIX, syscall.SOCK_STREAM, 0)
	if err != nil {
		fail(err)
	}
	var out [2]net.Conn
	for i, fd := range fds {
		// Socket buffers of the size loopback TCP grows to, as the C++ benchmark sets them.
		syscall.SetsockoptInt(fd, syscall.SOL_SOCKET, syscall.SO_SNDBUF, 2<<20)
		syscall.SetsockoptInt(fd, syscall.SOL_SOCKET, syscall.SO_RCVBUF, 2<<20)
		f := os.NewFile(uintptr(fd), "socketpair")
		if out[i], err = net.FileConn(f); err != nil {
			fail(err)
		}
		f.Close()
	}
	return out[0], out[1]
}

func benchStream(total int) {
	host, _ := suite.GenerateKeypair(rand.Reader)
	a, b := socketPair()
	ready := make(chan *conn, 1)
	go func() {
		c, err := serverConn(b, host, "bench")
		if err != nil {
			fail(err)
		}
		ready <- c
	}()
	client, err := clientConn(a, host.Public, keyPair(""), "bench")
	if err != nil {
		fail(err)
	}
	server := <-ready
	chunk := pattern(1<<20, 0)
	start := time.Now()
	go func() {
		for sent := 0; sent < total; sent += len(chunk) {
			if _, err := client.Write(chunk); err != nil {
				fail(err)
			}
		}
	}()
	buf := make([]byte, 1<<20)
	for got := 0; got < total; {
		n, err := server.Read(buf)
		if err != nil {
			fail(err)
		}
		got += n
	}
	fmt.Printf("stream %d %d\n", total, time.Since(start).Nanoseconds())
}

func benchHandshakes(n int) {
	host, _ := suite.GenerateKeypair(rand.Reader)
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fail(err)
	}
	go func() {
		for {
			raw, err := ln.Accept()
			if err != nil {
				return
			}
			go func() {
				defer raw.Close()
				if _, err := serverConn(raw, host, "bench"); err != nil {
					fail(err)
				}
			}()
		}
	}()
	client := keyPair("")
	start := time.Now()
	for i := 0; i < n; i++ {
		raw, err := net.Dial("tcp", ln.Addr().String())
		if err != nil {
			fail(err)
		}
		if _, err := clientConn(raw, host.Public, client, "bench"); err != nil {
			fail(err)
		}
		raw.Close()
	}
	fmt.Printf("handshakes %d %d\n", n, time.Since(start).Nanoseconds())
}

func main() {
	listen := flag.Bool("listen", false, "act as responder on 127.0.0.1:0")
	dial := flag.String("dial", "", "act as initiator toward this address")
	count := flag.Int("count", 1, "connections to serve with -listen (0: no limit)")
	hostID := flag.String("host-id", "", "host id in the prologue")
	priv := flag.String("priv", "", "own static private key, base64 (default: random)")
	hostPub := flag.String("host-pub", "", "host static public key, base64 (with -dial)")
	n := flag.Int("bytes", 1<<20, "bytes to send and to expect after the handshake")
	streamBytes := flag.Int("bench-stream", 0, "benchmark: bytes over a Go-to-Go stream")
	handshakes := flag.Int("bench-handshakes", 0, "benchmark: Go-to-Go handshakes")
	flag.Parse()

	switch {
	case *streamBytes > 0:
		benchStream(*streamBytes)
	case *handshakes > 0:
		benchHandshakes(*handshakes)
	case *listen:
		key := keyPair(*priv)
		ln, err := net.Listen("tcp", "127.0.0.1:0")
		if err != nil {
			fail(err)
		}
		fmt.Println("listening", ln.Addr())
		for i := 0; *count == 0 || i < *count; i++ {
			raw, err := ln.Accept()
			if err != nil {
				fail(err)
			}
			serve := func() error {
				defer raw.Close()
				c, err := serverConn(raw, key, *hostID)
				if err != nil {
					return err
				}
				return exchange(c, *n, 2, 1)
			}
			if *count == 0 {
				go serve()
			} else if err := serve(); err != nil {
				fail(err)
			}
		}
	case *dial != "":
		raw, err := net.Dial("tcp", *dial)
		if err != nil {
			fail(err)
		}
		c, err := clientConn(raw, mustKey(*hostPub), keyPair(*priv), *hostID)
		if err != nil {
			fail(err)
		}
		if err := exchange(c, *n, 1, 2); err != nil {
			fail(err)
		}
		raw.Close()
	default:
		flag.Usage()
		os.Exit(2)
	}
}
