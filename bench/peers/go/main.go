// A bare grpc-go server for the Action protocol, the peer a team would write
// instead of the service: Ping answers at once; AddActionLog inserts the
// twelve action columns of the request through database/sql (a pool of
// -pool connections, one statement prepared at the first call, so the server
// may start before its table exists) and answers an empty response, or the
// driver's error as UNKNOWN with its text. Without -dsn AddActionLog answers
// UNAVAILABLE.
//
// Usage: peer_go_server -listen HOST:PORT [-dsn USER:PASS@tcp(HOST:PORT)/DB] [-pool 64]
package main

import (
	"context"
	"database/sql"
	"flag"
	"log"
	"net"
	"sync"

	_ "github.com/go-sql-driver/mysql"
	"google.golang.org/grpc"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/status"
)

const insertAction = "insert into `action` (`id`,`subject_id`,`subject_name`,`subject_description`," +
	"`subject_type`,`ip`,`subject_action`,`object_id`,`object_name`,`object_description`," +
	"`request_url`,`execute_date`) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"

type peer struct {
	UnimplementedActionServer
	db *sql.DB // nil without a database

	mu     sync.Mutex
	insert *sql.Stmt // guarded by mu; nil until prepared
}

func (p *peer) statement(ctx context.Context) (*sql.Stmt, error) {
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.insert == nil {
		stmt, err := p.db.PrepareContext(ctx, insertAction)
		if err != nil {
			return nil, err
		}
		p.insert = stmt
	}
	return p.insert, nil
}

func (p *peer) Ping(context.Context, *Request) (*Response, error) {
	return &Response{}, nil
}

func (p *peer) AddActionLog(ctx context.Context, in *AddActionLogRequest) (*AddActionLogResponse, error) {
	if p.db == nil {
		return nil, status.Error(codes.Unavailable, "no database")
	}
	insert, err := p.statement(ctx)
	if err != nil {
		return nil, err
	}
	if _, err := insert.ExecContext(ctx, in.Id, in.SubjectId, in.SubjectName,
		in.SubjectDescription, in.SubjectType, in.Ip, in.SubjectAction, in.ObjectId,
		in.ObjectName, in.ObjectDescription, in.RequestUrl, in.ExecuteDate); err != nil {
		return nil, err
	}
	return &AddActionLogResponse{}, nil
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8080", "address to serve on")
	dsn := flag.String("dsn", "", "MySQL data source of the table `action`")
	pool := flag.Int("pool", 64, "most connections to the database")
	flag.Parse()

	p := &peer{}
	if *dsn != "" {
		db, err := sql.Open("mysql", *dsn)
		if err != nil {
			log.Fatal(err)
		}
		db.SetMaxOpenConns(*pool)
		db.SetMaxIdleConns(*pool)
		p.db = db
	}
	lis, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	s := grpc.NewServer()
	RegisterActionServer(s, p)
	log.Fatal(s.Serve(lis))
}
