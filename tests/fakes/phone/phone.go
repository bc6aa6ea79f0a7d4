// fakephone: a phone's side of the direct path, for the host agent's forward and wireless
// debugging tests, on quic-go (independent of the host's own QUIC).
//
//	fakephone -connect HOST:PORT -token T [-device ID] [-ack MODE] [-error TEXT]
//
// It dials the host, registers its device with an "adb-status" attach stream carrying the
// device id, and serves every stream the host opens. Such a stream must begin with exactly the
// line Go writes for {"kind":"forward","fwdDir":"local","fwdTarget":<service>}; the answer
// depends on -ack:
//
//	ok      {"type":"forward","ok":true,"error":""}, then the bytes are echoed (the default)
//	early   as ok, with "early:" sent right behind the answer in the same write
//	late    as ok, but the bytes go back only after the host ended its sending side
//	refuse  {"type":"forward","ok":false,"error":<-error>}
//	long    5000 bytes without a line feed
//	silent  nothing; the stream stays open
//
// Standard input takes one command per line:
//
//	attach JSON   opens a stream, sends JSON as its attach line, prints "REPLY <answer line>"
//	quit          closes the connection and exits (so does the end of the input)
//
// Standard output: "READY <own address> <registration answer>", "FORWARD <service>" for each
// accepted forward stream, "BADATTACH <line>" for a stream that began otherwise.
package main

import (
	"bufio"
	"context"
	"crypto/tls"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"os"
	"strings"
	"sync"

	"github.com/lucas-clemente/quic-go"
)

var (
	connect = flag.String("connect", "", "the host's direct address")
	token   = flag.String("token", "", "the host's connect token")
	device  = flag.String("device", "phone-1", "device id to register; empty: none")
	ack     = flag.String("ack", "ok", "answer to forward streams: ok, early, late, refuse, long, silent")
	refusal = flag.String("error", "", "the error text of -ack refuse")
)

var outMu sync.Mutex

func say(format string, args ...interface{}) {
	outMu.Lock()
	defer outMu.Unlock()
	fmt.Printf(format+"\n", args...)
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "fakephone:", err)
	os.Exit(1)
}

type fwdAttach struct {
	Kind      string `json:"kind"`
	FwdDir    string `json:"fwdDir"`
	FwdTarget string `json:"fwdTarget"`
}

type fwdAck struct {
	Type  string `json:"type"`
	OK    bool   `json:"ok"`
	Error string `json:"error"`
}

func ackLine(ok bool, text string) []byte {
	b, _ := json.Marshal(fwdAck{Type: "forward", OK: ok, Error: text})
	return append(b, '\n')
}

// attach sends one attach line on a new stream and returns the host's answer line.
func attach(conn quic.Connection, line string) (string, error) {
	s, err := conn.OpenStreamSync(context.Background())
	if err != nil {
		return "", err
	}
	defer s.Close()
	if _, err := io.WriteString(s, line+"\n"); err != nil {
		return "", err
	}
	reply, err := bufio.NewReader(s).ReadString('\n')
	return strings.TrimSuffix(reply, "\n"), err
}

func serveForward(s quic.Stream) {
	defer s.Close()
	in := bufio.NewReader(s)
	line, err := in.ReadString('\n')
	if err != nil {
		return
	}
	var a fwdAttach
	want := ""
	if json.Unmarshal([]byte(line), &a) == nil {
		b, _ := json.Marshal(fwdAttach{Kind: "forward", FwdDir: "local", FwdTarget: a.FwdTarget})
		want = string(b) + "\n"
	}
	if line != want {
		say("BADATTACH %s", strings.TrimSuffix(line, "\n"))
		return
	}
	say("FORWARD %s", a.FwdTarget)
	switch *ack {
	case "refuse":
		s.Write(ackLine(false, *refusal))
	case "long":
		s.Write([]byte(strings.Repeat("x", 5000)))
		io.Copy(io.Discard, in)
	case "silent":
		io.Copy(io.Discard, in)
	case "early":
		s.Write(append(ackLine(true, ""), "early:"...))
		io.Copy(s, in)
	case "late":
		s.Write(ackLine(true, ""))
		all, _ := io.ReadAll(in)
		s.Write(all)
	default:
		s.Write(ackLine(true, ""))
		io.Copy(s, in)
	}
}

func main() {
	flag.Parse()
	tlsConf := &tls.Config{InsecureSkipVerify: true, NextProtos: []string{"harvelin-p2p"}}
	conn, err := quic.DialAddr(*connect, tlsConf, &quic.Config{})
	if err != nil {
		fail(err)
	}
	reg, _ := json.Marshal(map[string]string{"token": *token, "kind": "adb-status", "deviceId": *device})
	reply, err := attach(conn, string(reg))
	if err != nil {
		fail(err)
	}
	go func() {
		for {
			s, err := conn.AcceptStream(context.Background())
			if err != nil {
				return
			}
			go serveForward(s)
		}
	}()
	say("READY %s %s", conn.LocalAddr(), reply)

	commands := bufio.NewScanner(os.Stdin)
	commands.Buffer(make([]byte, 1<<20), 1<<20)
	for commands.Scan() {
		cmd, arg, _ := strings.Cut(commands.Text(), " ")
		switch cmd {
		case "attach":
			reply, err := attach(conn, arg)
			if err != nil {
				say("REPLY error: %v", err)
			} else {
				say("REPLY %s", reply)
			}
		case "quit":
			conn.CloseWithError(0, "")
			return
		}
	}
	conn.CloseWithError(0, "")
}
