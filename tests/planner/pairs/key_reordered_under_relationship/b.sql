CREATE TABLE p (a integer, b integer, PRIMARY KEY (b, a));
CREATE TABLE c (id integer PRIMARY KEY, a integer, b integer, FOREIGN KEY (a, b) REFERENCES p (a, b));
