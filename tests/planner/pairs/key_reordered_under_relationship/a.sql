CREATE TABLE other (id integer);
INSERT INTO other VALUES (1);
CREATE TABLE p (a integer, b integer, PRIMARY KEY (a, b));
CREATE TABLE c (id integer PRIMARY KEY, a integer, b integer, FOREIGN KEY (a, b) REFERENCES p);
INSERT INTO p VALUES (1, 2);
INSERT INTO c VALUES (1, 1, 2);
